#pragma once
// Where the web engine keeps its profile (local storage included): in the user's local state folder,
// outside the page's file scope, which is the application-data folder and everything below it.
#include <filesystem>
#include <string>

namespace shell {

// $XDG_STATE_HOME/<identifier> when that variable holds an absolute path, else ~/.local/state/<identifier>.
std::filesystem::path local_state_dir(const std::string& identifier);

// Whether a folder is at `old_place`, where earlier versions kept the profile, inside the page's file scope.
// Such a folder is never taken as the profile: the page could have written every file of it. It stays
// where it is, untouched, and is named once on stderr; the profile starts afresh in the local state folder.
bool earlier_profile_left(const std::filesystem::path& old_place);

}  // namespace shell
