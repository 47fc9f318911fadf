#pragma once
// The engine's switches as the process hands them on: the user's own (QTWEBENGINE_CHROMIUM_FLAGS) and the
// application's, in one text. The user's win a clash, except for the switches the application holds (those
// that keep the engine on this machine): a list of those is joined with the user's, any other replaces the
// user's and the user's rivals of it.
#include <string>
#include <vector>

namespace shell {

// The user's switches, then each of `switches` whose name ("--name" before any "=") the user's do not
// already give. Of `held` (switches that are also in `switches`), the user's --host-resolver-rules keep
// their mappings to addresses, then the application's rules follow; the user's --disable-features and
// --disable-blink-features get the application's names added; for any other, the user's switch of that
// name and its rivals (--no-proxy-server, --proxy-auto-detect and --proxy-pac-url beside --proxy-server) go.
// A bare "--" of the user's, after which the engine would read no switch, goes too. Each switch or rule of
// the user's that was left out is added to `left_out` when given.
std::string merge_engine_switches(const std::string& user, const std::vector<std::string>& switches,
                                  const std::vector<std::string>& held = {},
                                  std::vector<std::string>* left_out = nullptr);

}  // namespace shell
