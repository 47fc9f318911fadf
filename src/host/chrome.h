#pragma once
// The host's window chrome: the colour texts the page sends, the default colours set at start-up, and the
// application's command dispatcher with its one command, "set_window_chrome".
#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/command.h"

namespace shell {
class ShellContext;
class Window;
}

namespace host {

using ColorRef = std::uint32_t;  // 0x00BBGGRR

inline constexpr ColorRef kDefaultCaption = 0x20161F;
inline constexpr ColorRef kDefaultBorder = 0x3A2B3C;
inline constexpr ColorRef kDefaultText = 0xEAE6EC;

// Any number of leading "#", then exactly six bytes as three pairs (two hex digits, or "+" and one digit).
std::optional<ColorRef> parse_hex_color(std::string_view text);

// The shell's window setup: every window is frameless with the application's own caption bar and border.
void install_window_chrome(shell::Window& window);

// The setup hook: colours the window "main" once it exists. Never fails; returns true.
bool apply_default_chrome(shell::ShellContext& app);

// Handles "set_window_chrome"; returns false for any other name.
bool dispatch_command(const shell::Invocation& call, const shell::Responder& reply);

}  // namespace host
