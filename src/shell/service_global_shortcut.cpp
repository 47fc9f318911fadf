/*
 * Grabs key combinations on the X11 root window and tells the page when they go down and up. Text
 * such as "Ctrl+Shift+R" becomes a keysym and a modifier mask, then a keycode of the present
 * keyboard; keycode and mask together identify a shortcut when grabbing, looking up and rejecting
 * duplicates. The commands edit registered_, and the native event filter matches key events
 * against it to find the channel to notify. Without an xcb connection nothing is grabbed, and
 * registering is refused with the stored reason.
 */
#include "shell/service_global_shortcut.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <QCoreApplication>
#include <QGuiApplication>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "shell/bridge.h"
#include "shell/shell_context.h"

namespace shell {

namespace {

// Applied to an event's state, this drops the lock bits and mouse-button bits, leaving just what
// an accelerator can name.
constexpr std::uint16_t kRelevant = kModShift | kModControl | kModAlt | kModSuper;
// An X11 grab fires only on the exact modifier state, so each shortcut is grabbed once per
// combination of the two lock bits. Otherwise it would go dead while a lock is on.
constexpr std::uint16_t kLockVariants[] = {0, kModLock, kModNumLock, kModLock | kModNumLock};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<std::uint32_t> keysym_of(std::string_view key) {
  const std::string k = lower(key);
  // Keysyms of lower-case letters and digits equal their ASCII codes, so "R" is lowered and gives
  // 0x72.
  if (k.size() == 1 && k[0] >= 'a' && k[0] <= 'z') return static_cast<std::uint32_t>(k[0]);  // XK_a..XK_z
  if (k.size() == 1 && k[0] >= '0' && k[0] <= '9') return static_cast<std::uint32_t>(k[0]);  // XK_0..XK_9
  // "F5" gives n = 5 and 0xffbe + 4 = 0xffc2. "F0" and "F25" fail the range test and end as
  // unknown keys.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' && std::all_of(k.begin() + 1, k.end(), ::isdigit)) {
    const int n = std::atoi(k.c_str() + 1);
    if (n >= 1 && n <= 24) return 0xffbe + static_cast<std::uint32_t>(n - 1);  // XK_F1..
  }
  if (k.size() == 7 && k.rfind("numpad", 0) == 0 && std::isdigit(static_cast<unsigned char>(k[6])))
    return 0xffb0 + static_cast<std::uint32_t>(k[6] - '0');  // XK_KP_0..
  static const std::pair<const char*, std::uint32_t> named[] = {
      {"space", 0x20},     {"home", 0xff50},      {"end", 0xff57},   {"pageup", 0xff55},  {"pagedown", 0xff56},
      {"insert", 0xff63},  {"delete", 0xffff},    {"escape", 0xff1b}, {"enter", 0xff0d},  {"tab", 0xff09},
      {"backspace", 0xff08}, {"arrowleft", 0xff51}, {"arrowup", 0xff52}, {"arrowright", 0xff53}, {"arrowdown", 0xff54}};
  for (const auto& [name, sym] : named)
    if (k == name) return sym;
  return std::nullopt;
}

}  // namespace

// Fills `error` only when it returns nullopt. Modifiers are optional, so "F9" alone parses with an
// empty mask.
std::optional<Accelerator> parse_accelerator(std::string_view text, std::string& error) {
  Accelerator acc;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Splits at each plus; the last piece is the key and those before it are modifiers. "Ctrl++"
  // leaves an empty last piece and is refused, so the plus sign cannot itself be the key. Spaces
  // are not trimmed: "Ctrl + R" fails on the modifier "Ctrl ".
  while (true) {
    const std::size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  const std::string_view key = parts.back();
  if (key.empty()) {
    error = "the accelerator \"" + std::string(text) + "\" names no key";
    return std::nullopt;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string m = lower(parts[i]);
    std::uint16_t mask = 0;
    if (m == "control" || m == "ctrl" || m == "commandorcontrol" || m == "cmdorctrl") mask = kModControl;
    else if (m == "shift") mask = kModShift;
    else if (m == "alt" || m == "option") mask = kModAlt;
    else if (m == "super" || m == "meta" || m == "cmd" || m == "command") mask = kModSuper;
    if (!mask) {
      error = "unknown modifier \"" + std::string(parts[i]) + "\" in accelerator \"" + std::string(text) + "\"";
      return std::nullopt;
    }
    // Masks are combined with OR, so the order of modifiers and repeated ones make no difference.
    acc.modifiers |= mask;
  }
  const auto sym = keysym_of(key);
  if (!sym) {
    error = "unknown key \"" + std::string(key) + "\" in accelerator \"" + std::string(text) + "\"";
    return std::nullopt;
  }
  acc.keysym = *sym;
  return acc;
}

GlobalShortcutService::GlobalShortcutService() = default;
GlobalShortcutService::~GlobalShortcutService() { stop(); }

void GlobalShortcutService::initialise(ShellContext& shell) {
  shell_ = &shell;
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  // Key events reach the native event filter only on the xcb platform; another platform that merely
  // opened a display connection (offscreen with GLX) would grab keys and never report them.
  const bool xcb = app && QGuiApplication::platformName() == QLatin1String("xcb");
  auto* x11 = xcb ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) {
    no_x11_reason_ = "system-wide shortcuts need an X11 session, and this session has none (platform \"" +
                     (app ? QGuiApplication::platformName().toStdString() : std::string("none")) + "\")";
    return;
  }
  connection_ = x11->connection();
  symbols_ = xcb_key_symbols_alloc(connection_);
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  // Takes the root window of the first screen in the setup data; grabs, ungrabs and the event
  // filter all refer to this one window.
  root_ = xcb_setup_roots_iterator(setup).data->root;
  QCoreApplication::instance()->installNativeEventFilter(this);
  filter_installed_ = true;
}

// Ungrabbing needs the connection, so it comes before the fields are cleared. The destructor calls
// this again after a shutdown, and the cleared fields leave that second pass nothing to do. The
// connection is Qt's and is only forgotten here, not closed.
void GlobalShortcutService::stop() {
  for (const auto& r : registered_) ungrab(r);
  registered_.clear();
  if (connection_) xcb_flush(connection_);
  if (filter_installed_ && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
  filter_installed_ = false;
  if (symbols_) xcb_key_symbols_free(symbols_);
  symbols_ = nullptr;
  connection_ = nullptr;
}

// Callers check connection_ first, because symbols_ is null without it. The channel and window
// label are left for register_one to fill in.
std::optional<GlobalShortcutService::Registration> GlobalShortcutService::resolve(const std::string& text,
                                                                                  std::string& error) const {
  const auto acc = parse_accelerator(text, error);
  if (!acc) return std::nullopt;
  // One keysym can sit on several keys; the first keycode is used. The list is allocated for the
  // caller, hence the free, and is null when no key carries the symbol.
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, acc->keysym);
  const xcb_keycode_t code = codes ? codes[0] : XCB_NO_SYMBOL;
  std::free(codes);
  if (code == XCB_NO_SYMBOL) {
    error = "the key of \"" + text + "\" is not on this keyboard";
    return std::nullopt;
  }
  Registration r;
  r.text = text;
  r.keycode = code;
  r.modifiers = acc->modifiers;
  return r;
}

void GlobalShortcutService::ungrab(const Registration& r) {
  if (!connection_) return;
  // Ungrabs the same four variants that register_one grabs. Requests are only queued here; callers
  // flush once after their whole batch.
  for (std::uint16_t lock : kLockVariants) xcb_ungrab_key(connection_, r.keycode, root_, r.modifiers | lock);
}

// Returns nullopt on success and the error message on failure.
std::optional<std::string> GlobalShortcutService::register_one(const std::string& text, int channel,
                                                               const std::string& window_label) {
  if (!connection_) return no_x11_reason_;
  std::string error;
  auto r = resolve(text, error);
  if (!r) return error;
  // Compares the resolved key, not the text, so "Ctrl+R" and "control+r" count as the same
  // shortcut, whichever window registered it.
  for (const auto& existing : registered_)
    if (existing.keycode == r->keycode && existing.modifiers == r->modifiers)
      return "the shortcut " + text + " is already registered";
  // All four grabs are sent before the first result is awaited, which saves a round trip to the
  // server for each.
  std::vector<xcb_void_cookie_t> cookies;
  for (std::uint16_t lock : kLockVariants)
    cookies.push_back(xcb_grab_key_checked(connection_, 0, root_, r->modifiers | lock, r->keycode,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  bool taken = false, failed = false;
  for (auto cookie : cookies) {
    if (xcb_generic_error_t* e = xcb_request_check(connection_, cookie)) {
      (e->error_code == 10 /* BadAccess */ ? taken : failed) = true;
      std::free(e);
    }
  }
  if (taken || failed) {
    // Some of the four variants may have succeeded, and leaving them would swallow the key under
    // certain lock states. Ungrabbing one that was not obtained has no effect.
    ungrab(*r);
    xcb_flush(connection_);
    if (taken) return "the shortcut " + text + " is already taken by another program";
    return "the shortcut " + text + " could not be grabbed";
  }
  r->channel = channel;
  r->window_label = window_label;
  registered_.push_back(std::move(*r));
  return std::nullopt;
}

bool GlobalShortcutService::handle(const std::string& command, const Invocation& call, const Responder& reply) {
  const nlohmann::json& args = call.args;
  // Accepts a single string or an array of strings under the key. Items of other types are
  // skipped, and a missing key gives an empty list.
  auto texts = [&](const char* key) {
    std::vector<std::string> list;
    if (args.is_object() && args.contains(key)) {
      const auto& v = args[key];
      if (v.is_string()) list.push_back(v.get<std::string>());
      if (v.is_array())
        for (const auto& item : v)
          if (item.is_string()) list.push_back(item.get<std::string>());
    }
    return list;
  };
  if (command == "register") {
    if (!args.is_object() || !args.contains("handler") || !args["handler"].is_number_integer()) {
      reply.reject("invalid args `handler` for command `register`: command register missing required key handler");
      return true;
    }
    const auto list = texts("shortcuts");
    if (list.empty()) {
      reply.reject("invalid args `shortcuts` for command `register`: command register missing required key shortcuts");
      return true;
    }
    const int channel = args["handler"].get<int>();
    // Shortcuts are taken in list order, and the first refusal answers the call; those registered
    // before it stay registered.
    for (const auto& text : list) {
      if (auto error = register_one(text, channel, call.window_label)) {
        reply.reject(*error);
        return true;
      }
    }
    reply.resolve(nullptr);
    return true;
  }
  if (command == "unregister") {
    for (const auto& text : texts("shortcuts")) {
      std::string error;
      if (!connection_) break;
      const auto r = resolve(text, error);
      // Text that does not parse or is not registered is skipped, so unregistering still answers
      // null.
      if (!r) continue;
      auto it = std::find_if(registered_.begin(), registered_.end(), [&](const Registration& x) {
        return x.keycode == r->keycode && x.modifiers == r->modifiers;
      });
      if (it == registered_.end()) continue;
      ungrab(*it);
      registered_.erase(it);
    }
    if (connection_) xcb_flush(connection_);
    reply.resolve(nullptr);
    return true;
  }
  if (command == "unregister_all") {
    for (const auto& r : registered_) ungrab(r);
    registered_.clear();
    if (connection_) xcb_flush(connection_);
    reply.resolve(nullptr);
    return true;
  }
  if (command == "is_registered") {
    const auto list = texts("shortcut");
    bool found = false;
    if (connection_ && !list.empty()) {
      std::string error;
      // Only the first text is looked at, and one that cannot be resolved answers false, not an
      // error.
      if (const auto r = resolve(list.front(), error))
        found = std::any_of(registered_.begin(), registered_.end(), [&](const Registration& x) {
          return x.keycode == r->keycode && x.modifiers == r->modifiers;
        });
    }
    reply.resolve(found);
    return true;
  }
  return false;
}

bool GlobalShortcutService::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (registered_.empty() || type != "xcb_generic_event_t") return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  // The top bit marks events sent by a client through SendEvent; it is masked off to leave the
  // plain event type.
  const std::uint8_t kind = event->response_type & 0x7f;
  if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
  // Key press and key release events share one layout, so this cast serves both.
  auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
  // Grabbed keys are reported against the root window; key events for the application's own
  // windows go on to Qt.
  if (key->event != root_) return false;
  const std::uint16_t mods = key->state & kRelevant;
  for (auto& r : registered_) {
    if (r.keycode != key->detail) continue;
    // A press must match the modifiers exactly, but a release needs only the key and a recorded
    // press. If Ctrl+R is held and Ctrl is let go first, R comes up without the modifier and
    // "Released" is still sent.
    if (kind == XCB_KEY_PRESS ? r.modifiers != mods : !r.down) continue;
    r.down = kind == XCB_KEY_PRESS;
    if (shell_)
      shell_->channels().send(r.window_label, r.channel,
                              {{"shortcut", r.text}, {"state", kind == XCB_KEY_PRESS ? "Pressed" : "Released"}});
    // Returning true keeps Qt from handling the event as well.
    return true;
  }
  return false;
}

}  // namespace shell
