#pragma once
// Path scopes: the file scope of the file-system service and the asset scope of the media URL scheme.
// Patterns use "$APPDATA" (the application-data folder), "*" (one name) and "**" (any number of levels).
// Every path is resolved (made absolute, "." and ".." applied, symbolic links followed) before it is
// matched, so no path reaches outside its scope through a link or a "..". Both scopes grow at run time
// (the save dialog admits the file the user picked), under a lock.
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct AppContext;

// Absolute, normalised, with every symbolic link of the existing part of the path followed.
std::filesystem::path resolve_path(const std::filesystem::path& path);

// Whole-path match: "**" matches anything (slashes included), "*" anything but "/", "\" escapes.
bool scope_pattern_match(std::string_view pattern, std::string_view path);

class PathScope {
 public:
  PathScope(const std::filesystem::path& app_data, const std::vector<std::string>& allow,
            const std::vector<std::string>& deny = {});

  // Whether `path` (resolved first) is admitted.
  bool allows(const std::filesystem::path& path) const;
  // Admits exactly this file.
  void admit_file(const std::filesystem::path& path);
  // Admits a folder and everything below it (recursive) or its direct entries.
  void admit_folder(const std::filesystem::path& path, bool recursive);

 private:
  mutable std::shared_mutex lock_;
  std::vector<std::string> allow_, deny_;  // patterns with "$APPDATA" replaced (and escaped)
};

struct Scopes {
  PathScope file;
  PathScope asset;
};

// The scopes of a running shell, from its application-data folder, its permission data (file scope) and
// its configuration (asset scope). The shell holds them (ShellContext::scopes()); the fs and dialog services
// and the media scheme share them.
std::unique_ptr<Scopes> make_scopes(const AppContext& app, const std::filesystem::path& app_data);

}  // namespace shell
