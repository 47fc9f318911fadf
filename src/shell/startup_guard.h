#pragma once
// Until the shell's windows exist, a Qt fatal message (no display, no platform plugin) ends start-up as
// every fatal start-up error does: one line on stderr and exit code 101, instead of Qt's abort. The
// warnings Qt gives on its way to that message are held back meanwhile and go into the one line; when
// start-up succeeds they are written out as usual.
#include <string>
#include <vector>

namespace shell {

// Installs the guard (a second call while it is installed does nothing).
void begin_startup_guard();
// Removes it and writes out what it held back. Does nothing when no guard is installed.
void end_startup_guard();

// The one line: "failed to build the event loop: <fatal>" with the held warnings after it.
std::string startup_fatal_line(const std::vector<std::string>& held, const std::string& fatal);

}  // namespace shell
