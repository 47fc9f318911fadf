#include "shell/profile_place.h"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace shell {

fs::path local_state_dir(const std::string& identifier) {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && fs::path(state).is_absolute()) return fs::path(state) / identifier;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".local" / "state" / identifier;
}

ProfileMove move_profile(const fs::path& from, const fs::path& to, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(from, ec))) return ProfileMove::Nothing;
  if (fs::exists(fs::symlink_status(to, ec))) return ProfileMove::KeptNewer;
  fs::create_directories(to.parent_path(), ec);
  if (ec) {
    error = "cannot create " + to.parent_path().string() + ": " + ec.message();
    return ProfileMove::Failed;
  }
  fs::rename(from, to, ec);
  if (ec == std::errc::cross_device_link) {
    const fs::path partial = to.string() + ".partial";
    fs::remove_all(partial, ec);
    ec.clear();
    fs::copy(from, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec) fs::rename(partial, to, ec);
    if (ec) {
      error = "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
      std::error_code ignored;
      fs::remove_all(partial, ignored);
      return ProfileMove::Failed;
    }
    fs::remove_all(from, ec);  // the copy is whole; a leftover here is only a stale duplicate
  } else if (ec) {
    error = "cannot move " + from.string() + " to " + to.string() + ": " + ec.message();
    return ProfileMove::Failed;
  }
  std::error_code ignored;
  fs::remove(from.parent_path(), ignored);  // only when empty
  return ProfileMove::Moved;
}

}  // namespace shell
