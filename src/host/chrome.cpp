/*
 * Turns a page's request for three colours into attributes of its window, and sets the default
 * colours the same way at start-up. A command call passes through checks in order: its name, its
 * window, its three text arguments, then the colours themselves. The first three can end in a
 * refusal or a rejection with a text, while an unreadable colour is passed over silently. Nothing
 * is kept here between calls.
 */
#include "host/chrome.h"

#include <string>

#include <QWebEngineView>
#include <QWidget>

#include "shell/chrome.h"
#include "shell/shell_context.h"
#include "shell/window.h"

namespace host {

namespace {

constexpr std::string_view kSetWindowChrome = "set_window_chrome";

std::optional<int> hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// The "+" is accepted only in first place and stands for a high digit of zero, so "+A" gives 10
// and "1F" gives 1 * 16 + 15 = 31.
std::optional<int> parse_pair(unsigned char first, unsigned char second) {
  const auto low = hex_digit(second);
  if (!low) return std::nullopt;
  if (first == '+') return *low;
  const auto high = hex_digit(first);
  if (!high) return std::nullopt;
  return *high * 16 + *low;
}

// A window whose web view is its own: exactly one web view inside it.
QWidget* webview_window(const shell::Invocation& call) {
  if (!call.window) return nullptr;
  // findChildren searches the whole tree below the window, so a view nested deeper counts too.
  if (call.window->findChildren<QWebEngineView*>().size() != 1) return nullptr;
  return call.window;
}

// Scalars are quoted with their value; arrays and objects are named by kind alone, so their
// contents stay out of the message.
std::string type_mismatch(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "invalid type: null, expected a string";
    case nlohmann::json::value_t::boolean: return "invalid type: boolean `" + value.dump() + "`, expected a string";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "invalid type: integer `" + value.dump() + "`, expected a string";
    case nlohmann::json::value_t::number_float:
      return "invalid type: floating point `" + value.dump() + "`, expected a string";
    case nlohmann::json::value_t::array: return "invalid type: sequence, expected a string";
    case nlohmann::json::value_t::object: return "invalid type: map, expected a string";
    default: return "invalid type: " + std::string(value.type_name()) + ", expected a string";
  }
}

// Reads one text argument, or gives the rejection text.
std::optional<std::string> read_text(const nlohmann::json& args, const char* key, std::string& error) {
  const std::string prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(kSetWindowChrome) + "`: ";
  // Arguments that are not an object are reported as a missing key. Both tests must come before
  // at(), which throws when the key is absent.
  if (!args.is_object() || !args.contains(key)) {
    error = prefix + "command " + std::string(kSetWindowChrome) + " missing required key " + key;
    return std::nullopt;
  }
  const nlohmann::json& value = args.at(key);
  if (!value.is_string()) {
    error = prefix + type_mismatch(value);
    return std::nullopt;
  }
  return value.get<std::string>();
}

void set_chrome(QWidget* window, ColorRef caption, ColorRef border, ColorRef text) {
  // Results are not examined: a window without our chrome simply keeps its look.
  shell::set_window_attribute(window, shell::ChromeAttribute::Caption, caption);
  shell::set_window_attribute(window, shell::ChromeAttribute::Border, border);
  shell::set_window_attribute(window, shell::ChromeAttribute::Text, text);
}

}  // namespace

std::optional<ColorRef> parse_hex_color(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && text[start] == '#') ++start;
  const std::string_view rest = text.substr(start);
  if (rest.size() != 6) return std::nullopt;
  // The first pair lands in the lowest byte, as ColorRef wants red there: "#1F1620" gives 0x1F,
  // then 0x16 << 8, then 0x20 << 16, together 0x20161F.
  ColorRef result = 0;
  for (int i = 0; i < 3; ++i) {
    const auto value = parse_pair(static_cast<unsigned char>(rest[2 * i]), static_cast<unsigned char>(rest[2 * i + 1]));
    if (!value) return std::nullopt;
    result |= static_cast<ColorRef>(*value) << (8 * i);
  }
  return result;
}

void install_window_chrome(shell::Window& window) { shell::WindowChrome::install(window); }

bool apply_default_chrome(shell::ShellContext& app) {
  shell::Window* window = app.window("main");
  if (!window || !window->view()) return true;
  set_chrome(window, kDefaultCaption, kDefaultBorder, kDefaultText);
  return true;
}

// Once the name matches, each path replies exactly once and returns true, a rejection included;
// false leaves the call unanswered.
bool dispatch_command(const shell::Invocation& call, const shell::Responder& reply) {
  if (call.command != kSetWindowChrome) return false;
  QWidget* window = webview_window(call);
  if (!window) {
    reply.reject("current webview is not a WebviewWindow");
    return true;
  }
  std::string error;
  // Read in this order, so with several bad arguments only the first is named in the rejection.
  const auto caption = read_text(call.args, "caption", error);
  if (!caption) return reply.reject(error), true;
  const auto border = read_text(call.args, "border", error);
  if (!border) return reply.reject(error), true;
  const auto text = read_text(call.args, "text", error);
  if (!text) return reply.reject(error), true;

  const auto caption_color = parse_hex_color(*caption);
  const auto border_color = parse_hex_color(*border);
  const auto text_color = parse_hex_color(*text);
  // All three colours or none: one that does not parse leaves the window as it was, and the call
  // still resolves with null.
  if (caption_color && border_color && text_color) set_chrome(window, *caption_color, *border_color, *text_color);
  reply.resolve(nullptr);
  return true;
}

}  // namespace host
