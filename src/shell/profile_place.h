#pragma once
// Where the web engine keeps its profile (local storage included): in the user's local state folder,
// outside the page's file scope, which is the application-data folder and everything below it.
#include <filesystem>
#include <string>

namespace shell {

// $XDG_STATE_HOME/<identifier> when that variable holds an absolute path, else ~/.local/state/<identifier>.
std::filesystem::path local_state_dir(const std::string& identifier);

enum class ProfileMove {
  Nothing,    // no profile at the old place
  Moved,      // moved; the old place is gone
  KeptNewer,  // a profile is at both places: the new one is used and the old one left untouched
  Failed,     // not moved (the reason in `error`); the old place still holds the whole profile
};

// Moves a profile an earlier version kept at `from` to `to`, so its storage survives. A move across file
// systems copies into "<to>.partial" first and renames it only once complete, so `to` never holds half a
// profile. The folder that held `from` is removed when the move leaves it empty.
ProfileMove move_profile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

}  // namespace shell
