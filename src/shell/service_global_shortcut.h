#pragma once
// The "global-shortcut" service: system-wide shortcuts through X11 passive key grabs on the root window
// (each grabbed also with CapsLock and NumLock held, so those locks do not hide a press). Presses and
// releases go to the channel the page handed over, as {"shortcut", "state": "Pressed" | "Released"}.
// Commands: register {shortcuts: [accelerator], handler: channel id}, unregister {shortcuts}, unregister_all,
// is_registered {shortcut}. Without an X11 session registration fails with a clear error.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractNativeEventFilter>

#include "shell/service.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace shell {

// Modifier masks as X11 numbers them.
inline constexpr std::uint16_t kModShift = 1, kModLock = 2, kModControl = 4, kModAlt = 8, kModNumLock = 16, kModSuper = 64;

struct Accelerator {
  std::uint16_t modifiers = 0;
  std::uint32_t keysym = 0;
};

// "Control+Shift+A", "Super+F12", "Alt+5", "Numpad7", "Space": the modifiers, then one key. Nothing when the
// text is no accelerator this service can grab; `error` says why.
std::optional<Accelerator> parse_accelerator(std::string_view text, std::string& error);

class GlobalShortcutService final : public Service, public QAbstractNativeEventFilter {
 public:
  GlobalShortcutService();
  ~GlobalShortcutService() override;
  void initialise(ShellContext& shell) override;
  bool handle(const std::string& command, const Invocation& call, const Responder& reply) override;
  void stop() override;
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  struct Registration {
    std::string text;  // as the page registered it
    std::uint8_t keycode = 0;
    std::uint16_t modifiers = 0;
    int channel = 0;
    std::string window_label;
    bool down = false;  // pressed and not yet released: the release counts whatever modifiers are left
  };
  std::optional<std::string> register_one(const std::string& text, int channel, const std::string& window_label);
  void ungrab(const Registration& r);
  std::optional<Registration> resolve(const std::string& text, std::string& error) const;

  ShellContext* shell_ = nullptr;  // the page's channels, for the press and release reports
  xcb_connection_t* connection_ = nullptr;
  xcb_key_symbols_t* symbols_ = nullptr;
  std::uint32_t root_ = 0;
  std::string no_x11_reason_;
  std::vector<Registration> registered_;
  bool filter_installed_ = false;
};

}  // namespace shell
