#pragma once
// Files replaced whole: written under a temporary name beside the target (the application's prefix and six
// characters, locked while this process writes it), flushed, then renamed over the target, so a crash leaves
// the old file or the new one and never half of either. What a killed run left of them is removed at the
// next start.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace shell {

struct FsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The temporary files' prefix where the application names none.
inline constexpr const char* kDefaultTempPrefix = ".partial-";

// The system's text for `code` as the page's messages carry it: "No such file or directory (os error 2)".
std::string os_error(int code);

// The mode of a file made anew: 0666 less the process's umask (read once, at the first call).
mode_t new_file_mode();

// Writes all of `bytes` at the file's position; the system's error number, or 0.
int write_all(int fd, std::string_view bytes);

// A new temporary file `prefix`XXXXXX in the folder of `target`, locked while this process holds it; `temp`
// gets its name. Throws FsError ("failed to write <target>: …").
int create_temp_beside(const std::filesystem::path& target, const std::string& prefix, std::string& temp);

// The temporary file that will replace `target`, with the mode the target has (or a new file's). A target this
// process may not write (read-only) is refused, as a plain write would refuse it. Throws FsError.
int open_replacement(const std::filesystem::path& target, const std::string& prefix, std::string& temp);

// Flushes and closes `fd`, then renames `temp` over `target`. `fd` is closed either way; on failure `temp` is
// removed and FsError ("failed to write <target>: …") thrown.
void sync_close_rename(int fd, const std::string& temp, const std::filesystem::path& target);

// Writes `bytes` to `path` through a replacement file and a rename; throws FsError.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                           const std::string& temp_prefix = kDefaultTempPrefix);

// Renames `from` to `to`, failing (FsError) rather than replacing anything already at `to`.
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the temporary files (`prefix` and six characters) in `folder` that no running writer holds; answers
// how many. An empty prefix removes nothing.
int remove_stale_temporaries(const std::filesystem::path& folder, const std::string& prefix);

}  // namespace shell
