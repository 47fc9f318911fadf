/*
 * Keeps a small JSON note on disk for a temporary file about to be written, so that a later run
 * can find and remove what a killed one left behind. `note` creates, locks and flushes it and
 * hands it out as a `Note`, which unlinks it when released. The lock is what tells a running
 * writer from a dead one: `clean_up` passes over a note it cannot lock and acts on one it can.
 */
#include "shell/temp_journal.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "shell/atomic_files.h"

namespace fs = std::filesystem;

namespace shell {

namespace {

constexpr const char kNotePrefix[] = "note-";

// Matches the names mkostemp makes from the template in `note`: five characters of prefix and six
// of its own choosing, eleven in all.
bool is_note_name(const std::string& name) {
  return name.size() == sizeof kNotePrefix - 1 + 6 && name.rfind(kNotePrefix, 0) == 0;
}

// An fsync of a file need not cover its name in the directory, so the directory is flushed as
// well. A folder that cannot be opened is passed over without an error.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > 64 * 1024) break;  // a note is a path and a prefix
  }
  return text;
}

}  // namespace

// The source is left with -1, so its destructor neither unlinks the note nor closes the descriptor
// that now belongs here.
TempJournal::Note::Note(Note&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

TempJournal::Note& TempJournal::Note::operator=(Note&& other) noexcept {
  if (this != &other) {
    // The note held until now is removed first; overwriting its descriptor would leave it locked
    // and on the disk.
    release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

TempJournal::Note::~Note() { release(); }

void TempJournal::Note::release() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());  // while still locked: a clean-up elsewhere never reads a note half gone
  ::close(fd_);
  fd_ = -1;
}

TempJournal::TempJournal(fs::path folder) : folder_(std::move(folder)) {}

TempJournal::Note TempJournal::note(const fs::path& folder, const std::string& prefix) {
  auto fail = [&](int code) { throw FsError("failed to note a temporary file in " + folder_.string() + ": " + os_error(code)); };
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) fail(ec.value());
  std::string name = (folder_ / (std::string(kNotePrefix) + "XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) fail(errno);
  ::flock(fd, LOCK_EX);
  // From here `held` owns the descriptor, so a throw below also unlinks and closes the half-made
  // note.
  Note held(fd, name);
  // The path is stored absolute because the run that reads it may have another working directory.
  const std::string text = nlohmann::json{{"folder", fs::absolute(folder, ec).string()}, {"prefix", prefix}}.dump();
  if (const int code = write_all(fd, text)) fail(code);
  if (::fsync(fd) != 0) fail(errno);
  sync_folder(folder_);  // the note's name is on the disk before the temporary file can be
  return held;
}

int TempJournal::clean_up(const std::string& prefix) {
  if (prefix.empty()) return 0;
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (!is_note_name(path.filename().string()) || !it->is_regular_file(ec)) continue;
    // The check above follows symbolic links; O_NOFOLLOW makes the open fail on one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // its writer still runs
      ::close(fd);
      continue;
    }
    // With exceptions off, broken text parses to a discarded value, which is not an object, so
    // `whole` is false.
    const nlohmann::json note = nlohmann::json::parse(read_all(fd), nullptr, false);
    const bool whole = note.is_object() && note.value("prefix", nlohmann::json()).is_string() &&
                       note.value("folder", nlohmann::json()).is_string();
    if (whole && note["prefix"] != prefix) {  // another program's temporary files: not this one's to remove
      ::close(fd);
      continue;
    }
    if (whole) {
      const fs::path folder = note["folder"].get<std::string>();
      if (folder.is_absolute()) removed += remove_stale_temporaries(folder, prefix);
    }
    ::unlink(path.c_str());  // an unreadable note (cut off before its text was whole) names nothing yet
    ::close(fd);
  }
  return removed;
}

}  // namespace shell
