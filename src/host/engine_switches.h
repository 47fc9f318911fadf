#pragma once
// The web engine's switches this application needs, in one list. The shell adds them to whatever the user
// put in QTWEBENGINE_CHROMIUM_FLAGS (the user's own switches are kept and win on a clash, except against
// the held ones below).
#include <string>
#include <vector>

namespace host {

std::vector<std::string> engine_switches();
// Those of engine_switches() that keep the engine on this machine: a user's switch of the same name is joined
// with them or gives way (shell/engine_flags.h).
std::vector<std::string> held_engine_switches();

// Caps glibc's malloc arenas for this process and, through the environment, for the engine's processes.
// Call before any thread starts.
void limit_malloc_arenas();

}  // namespace host
