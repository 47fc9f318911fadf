/*
 * Replaces files by way of a locked temporary in the target's own folder. A write goes from
 * open_replacement through write_all to sync_close_rename, and each step that fails reports the
 * system's error as an FsError naming the target. The lock on the open descriptor is what links
 * writers to remove_stale_temporaries: a temporary whose lock can be taken has no writer holding
 * it.
 */
#include "shell/atomic_files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace shell {

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

mode_t new_file_mode() {
  static const mode_t mode = [] {
    // The umask can only be read by setting another, so it is swapped for zero and put back at
    // once. A mask of 022 gives mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from where it stopped; an
    // interrupted call is repeated. On an error, the bytes written so far stay in the file.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int create_temp_beside(const fs::path& target, const std::string& prefix, std::string& temp) {
  // A short name of its own, so any name the file system holds for the target can be written.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // The temporary must share the target's folder because rename cannot cross file systems. mkstemp
  // overwrites the six X characters in place, so temp then holds the real name.
  temp = (folder / (prefix + "XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw FsError("failed to write " + target.string() + ": " + os_error(errno));
  ::flock(fd, LOCK_EX);  // held while it is written: the start-up clean-up leaves it alone
  return fd;
}

int open_replacement(const fs::path& target, const std::string& prefix, std::string& temp) {
  // The final rename would replace a file that a plain write may not change: a read-only file stays as it is.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
    throw FsError("failed to write " + target.string() + ": " + os_error(EACCES));
  const int fd = create_temp_beside(target, prefix, temp);
  // mkstemp creates files readable by the owner alone, so the mode is set explicitly: the existing
  // target's permission bits, or the default when stat finds no target.
  struct stat existing {};
  ::fchmod(fd, ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : new_file_mode());
  return fd;
}

void sync_close_rename(int fd, const std::string& temp, const fs::path& target) {
  auto fail = [&](int code) {
    ::unlink(temp.c_str());
    throw FsError("failed to write " + target.string() + ": " + os_error(code));
  };
  if (::fsync(fd) != 0) {
    // Saved first, since close may overwrite errno.
    const int code = errno;
    ::close(fd);
    fail(code);
  }
  if (::close(fd) != 0) fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) fail(errno);
}

void write_file_atomically(const fs::path& path, std::string_view bytes, const std::string& temp_prefix) {
  std::string temp;
  const int fd = open_replacement(path, temp_prefix, temp);
  // sync_close_rename is not reached on this path, so the descriptor and the temporary are cleaned
  // up here.
  if (const int code = write_all(fd, bytes)) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw FsError("failed to write " + path.string() + ": " + os_error(code));
  }
  sync_close_rename(fd, temp, path);
}

void rename_no_replace(const fs::path& from, const fs::path& to) {
  auto fail = [&](int code) {
    throw FsError("failed to rename " + from.string() + " to " + to.string() + ": " + os_error(code));
  };
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  const int code = errno;
  // Only these two codes lead to the fallback; others, such as EEXIST for a taken name, are final.
  if (code != EINVAL && code != ENOSYS) fail(code);
  // A file system without the flag: a hard link refuses an existing name just as well.
  struct stat status {};
  if (::lstat(from.c_str(), &status) != 0) fail(errno);
  // Directories cannot be hard-linked, so anything but a regular file fails with the first call's
  // error.
  if (!S_ISREG(status.st_mode)) fail(code);
  if (::link(from.c_str(), to.c_str()) != 0) fail(errno);
  if (::unlink(from.c_str()) != 0) {
    // The new name is taken away again so that the file does not stay under both.
    const int unlinked = errno;
    ::unlink(to.c_str());
    fail(unlinked);
  }
}

int remove_stale_temporaries(const fs::path& folder, const std::string& prefix) {
  if (prefix.empty()) return 0;
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // With the prefix ".partial-" (9 characters) only names of exactly 15 are considered.
    if (name.size() != prefix.size() + 6 || name.rfind(prefix, 0) != 0 || !it->is_regular_file(ec)) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // The lock attempt does not wait: if a writer holds the file it fails, and the file is neither
    // removed nor counted.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(it->path().c_str()) == 0) ++removed;
    ::close(fd);
  }
  return removed;
}

}  // namespace shell
