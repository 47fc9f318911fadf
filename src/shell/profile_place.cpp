/*
 * Builds the per-user state folder from the environment and checks for an old profile on disk;
 * neither function creates, moves or deletes anything.
 */
#include "shell/profile_place.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace shell {

fs::path local_state_dir(const std::string& identifier) {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && fs::path(state).is_absolute()) return fs::path(state) / identifier;
  const char* home = std::getenv("HOME");
  // An unset or empty HOME falls back to the root, giving /.local/state/<identifier>.
  return fs::path(home && *home ? home : "/") / ".local" / "state" / identifier;
}

bool earlier_profile_left(const fs::path& old_place) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(old_place, ec))) return false;
  std::fprintf(stderr, "an earlier web profile at %s is left unused: the page's files could have made it\n",
               old_place.c_str());
  return true;
}

}  // namespace shell
