#include "shell/take_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/temp_journal.h"
#include "shell/webm_finish.h"

namespace fs = std::filesystem;

namespace shell {

namespace {

int write_all_at(int fd, const char* data, std::size_t n, std::uint64_t at) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::pwrite(fd, data + done, n - done, static_cast<off_t>(at + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

// "2026-12-14T18-05-09-042Z": UTC with milliseconds, fit for a file name.
std::string file_stamp(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d-%02d-%02d-%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

// A name in `folder` that nothing holds yet: `stem` + `ending`, else `stem` + " (2)" + `ending`, …
fs::path free_name(const fs::path& folder, const std::string& stem, const std::string& ending = ".webm") {
  fs::path candidate = folder / (stem + ending);
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + ending);
  return candidate;
}

bool ends_with(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Copies the open file `from` to `to` through a temporary file beside it, renamed over `to` when whole. The
// folder is noted in `journal` (when given) until the temporary file is gone.
void copy_into_place(int from, const fs::path& to, const std::string& temp_prefix, std::atomic<std::uint64_t>& copied,
                     TempJournal* journal) {
  const TempJournal::Note noted = journal ? journal->note(to.parent_path(), temp_prefix) : TempJournal::Note();
  std::string temp;
  const int out = create_temp_beside(to, temp_prefix, temp);
  auto fail = [&](int code) {
    ::close(out);
    ::unlink(temp.c_str());
    throw FsError("failed to write " + to.string() + ": " + os_error(code));
  };
  std::vector<char> buffer(1 << 20);
  std::uint64_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (n == 0) break;
    if (const int code = write_all_at(out, buffer.data(), static_cast<std::size_t>(n), at)) fail(code);
    at += static_cast<std::uint64_t>(n);
    copied = at;
  }
  if (::fchmod(out, new_file_mode()) != 0) fail(errno);
  sync_close_rename(out, temp, to);
}

// "<log_name>: " before a message, or nothing when the application names no program.
std::string tagged(const std::string& log_name) { return log_name.empty() ? std::string() : log_name + ": "; }

bool is_take_name(const std::string& name) {
  return name.size() > 10 && name.rfind("take-", 0) == 0 && name.substr(name.size() - 5) == ".webm";
}

// A replay clip's working file: "take-replay-XXXXXX.webm", still a take's name for every other rule.
constexpr const char kClipTakePrefix[] = "take-replay-";
bool is_clip_name(const std::string& name) { return name.rfind(kClipTakePrefix, 0) == 0; }

}  // namespace

struct TakeFiles::Take {
  int fd = -1;
  fs::path path;
  std::uint64_t size = 0;
  std::mutex lock;  // one command at a time on a take
  std::atomic<std::uint64_t> copied{0};
  std::atomic<std::uint64_t> total{0};
  bool ended = false;
  TakeSyncPace sync;  // when its writes go to the disk
  ~Take() {
    if (fd >= 0) ::close(fd);
  }
};

TakeFiles::TakeFiles(fs::path folder, fs::path videos, std::string prefix, std::string temp_prefix,
                     std::string log_name)
    : folder_(std::move(folder)),
      videos_(std::move(videos)),
      prefix_(std::move(prefix)),
      temp_prefix_(std::move(temp_prefix)),
      log_name_(std::move(log_name)) {}

TakeFiles::~TakeFiles() = default;  // open takes stay on disk: the next start recovers them

std::shared_ptr<TakeFiles::Take> TakeFiles::find(std::int64_t id) const {
  const std::lock_guard<std::mutex> hold(lock_);
  auto it = takes_.find(id);
  if (it == takes_.end()) throw FsError("no recording is being written under id " + std::to_string(id));
  return it->second;
}

namespace {

FsError too_many_takes() {
  return FsError("failed to start a recording: " + std::to_string(kMaxOpenTakes) +
                 " recordings are open already, the most there may be at once");
}

}  // namespace

std::int64_t TakeFiles::begin(TakeKind kind) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (takes_.size() >= kMaxOpenTakes) throw too_many_takes();
  }
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) throw FsError("failed to create folder " + folder_.string() + ": " + ec.message());
  std::string name = (folder_ / (kind == TakeKind::Replay ? std::string(kClipTakePrefix) + "XXXXXX.webm"
                                                          : std::string("take-XXXXXX.webm"))).string();
  const int fd = ::mkstemps(name.data(), 5);
  if (fd < 0) throw FsError("failed to write " + name + ": " + os_error(errno));
  ::flock(fd, LOCK_EX);  // held while this process writes it: a recovery elsewhere leaves it alone
  auto take = std::make_shared<Take>();
  take->fd = fd;
  take->path = name;
  const std::lock_guard<std::mutex> hold(lock_);
  if (takes_.size() >= kMaxOpenTakes) {  // another thread's begin came first
    ::unlink(name.c_str());
    throw too_many_takes();
  }
  const std::int64_t id = next_++;
  takes_.emplace(id, std::move(take));
  return id;
}

std::uint64_t TakeFiles::write(std::int64_t id, std::uint64_t at, const std::string& bytes) {
  const std::shared_ptr<Take> take = find(id);
  const std::lock_guard<std::mutex> hold(take->lock);
  if (take->ended) throw FsError("the recording under id " + std::to_string(id) + " has ended");
  if (at > take->size)
    throw FsError("failed to write the recording: position " + std::to_string(at) + " lies past its end (" +
                  std::to_string(take->size) + " bytes)");
  const std::uint64_t before = take->size;
  int code = write_all_at(take->fd, bytes.data(), bytes.size(), at);
  const auto now = TakeSyncPace::Clock::now();
  if (!code && take->sync.due(now)) {
    if (::fdatasync(take->fd) != 0) code = errno;
    else take->sync.synced(now);
  }
  if (code) {
    // A part that did not fit is cut off again, so the file ends where it did before this write.
    if (at + bytes.size() > before && ::ftruncate(take->fd, static_cast<off_t>(before)) == 0) ::fdatasync(take->fd);
    throw FsError("failed to write the recording: " + os_error(code));
  }
  take->size = std::max(before, at + bytes.size());
  return take->size;
}

std::uint64_t TakeFiles::finish(std::int64_t id, bool repair) {
  const std::shared_ptr<Take> take = find(id);
  const std::lock_guard<std::mutex> hold(take->lock);
  if (repair) {
    const WebmFinish done = finish_webm(take->fd);
    take->size = done.clusters ? done.size : 0;
  } else if (::fsync(take->fd) != 0) {
    throw FsError("failed to write the recording: " + os_error(errno));
  }
  return take->size;
}

std::uint64_t TakeFiles::save(std::int64_t id, const fs::path& target) {
  const std::shared_ptr<Take> take = find(id);
  const std::lock_guard<std::mutex> hold(take->lock);
  if (take->ended) throw FsError("the recording under id " + std::to_string(id) + " has ended");
  take->copied = 0;
  take->total = take->size;
  if (::fchmod(take->fd, new_file_mode()) != 0)
    throw FsError("failed to write " + target.string() + ": " + os_error(errno));
  if (::rename(take->path.c_str(), target.c_str()) != 0) {
    if (errno != EXDEV) throw FsError("failed to write " + target.string() + ": " + os_error(errno));
    copy_into_place(take->fd, target, temp_prefix_, take->copied, journal_);  // another file system: the bytes travel
    ::unlink(take->path.c_str());
  }
  take->copied = take->size;
  take->ended = true;
  ::close(take->fd);
  take->fd = -1;
  const std::uint64_t moved = take->size;
  const std::lock_guard<std::mutex> hold_all(lock_);
  takes_.erase(id);
  return moved;
}

std::pair<std::uint64_t, std::uint64_t> TakeFiles::progress(std::int64_t id) const {
  std::shared_ptr<Take> take;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    auto it = takes_.find(id);
    if (it == takes_.end()) return {0, 0};
    take = it->second;
  }
  return {take->copied.load(), take->total.load()};
}

void TakeFiles::discard(std::int64_t id) {
  std::shared_ptr<Take> take;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    auto it = takes_.find(id);
    if (it == takes_.end()) return;
    take = it->second;
    takes_.erase(it);
  }
  const std::lock_guard<std::mutex> hold(take->lock);
  if (!take->ended) ::unlink(take->path.c_str());
  take->ended = true;
}

std::string TakeFiles::recover_take(std::int64_t id) {
  std::shared_ptr<Take> take;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    auto it = takes_.find(id);
    if (it == takes_.end()) return {};
    take = it->second;
    takes_.erase(it);
  }
  const std::lock_guard<std::mutex> hold(take->lock);
  if (take->ended) return {};
  take->ended = true;
  return recover_file(take->fd, take->path);
}

std::string TakeFiles::recover_file(int fd, const fs::path& path) {
  struct stat file {};
  if (::fstat(fd, &file) == 0 && file.st_size == 0) {  // begun, and nothing recorded
    ::unlink(path.c_str());
    return {};
  }
  std::string moved = recover_or_keep(fd, path);
  // One left in the working folder is said once; later looks of this run pass it by.
  if (!moved.empty() && fs::path(moved).parent_path() == path.parent_path()) looked_at_.emplace_back(file.st_dev, file.st_ino);
  return moved;
}

std::string TakeFiles::recover_or_keep(int fd, const fs::path& path) {
  std::string moved;
  try {
    // Stamped with its last write, read before finishing it writes anew: the moment its last piece arrived
    // (a piece goes out in one write as it comes), not the moment of the recovery.
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw FsError("failed to read " + path.string() + ": " + os_error(errno));
    const auto written = std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::system_clock::time_point(
        std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    WebmFinish done;
    try {
      done = finish_webm(fd);
    } catch (const FsError& e) {
      return keep_broken(fd, path, e.what(), written);
    }
    if (done.clusters == 0) {
      std::fprintf(stderr, "%s%s held no whole second of recording; removed\n", tagged(log_name_).c_str(), path.c_str());
      ::unlink(path.c_str());
      return moved;
    }
    moved = move_to_videos(fd, path, recovered_stem(path, written), ".webm").string();
  } catch (const std::exception& e) {
    // Left where it is, playable, and the user told where: the next start tries again, and nothing is lost meanwhile.
    std::fprintf(stderr, "%san interrupted recording could not be recovered: %s\n", tagged(log_name_).c_str(), e.what());
    moved = path.string();
  }
  return moved;
}

std::string TakeFiles::recovered_stem(const fs::path& path, std::chrono::system_clock::time_point written) const {
  return (is_clip_name(path.filename().string()) ? prefix_ + "replay-" : prefix_) + file_stamp(written);
}

fs::path TakeFiles::move_to_videos(int fd, const fs::path& from, const std::string& stem, const std::string& ending) {
  std::error_code ec;
  fs::create_directories(videos_, ec);
  const fs::path target = free_name(videos_, stem, ending);
  ::fchmod(fd, new_file_mode());
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EXDEV) throw FsError("failed to move " + from.string() + " to " + target.string() + ": " + os_error(errno));
    std::atomic<std::uint64_t> copied{0};
    copy_into_place(fd, target, temp_prefix_, copied, journal_);
    ::unlink(from.c_str());
  }
  return target;
}

std::string TakeFiles::keep_broken(int fd, const fs::path& path, const std::string& why,
                                   std::chrono::system_clock::time_point written) {
  // Named as broken where it is first: a rename in its own folder needs no room on the disk, so even when
  // the move below fails the name tells the user what it is.
  fs::path here = path;
  const std::string name = path.filename().string();
  if (!ends_with(name, kBrokenTakeEnding)) {
    const fs::path marked = path.parent_path() / (name.substr(0, name.size() - 5) + kBrokenTakeEnding);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, marked.c_str(), RENAME_NOREPLACE) == 0) here = marked;
  }
  std::string kept = here.string(), left_why;
  try {
    kept = move_to_videos(fd, here, recovered_stem(path, written), kBrokenTakeEnding).string();
  } catch (const std::exception& e) {
    left_why = std::string(" (") + e.what() + ")";
  }
  std::fprintf(stderr, "%san interrupted recording could not be made playable (%s); kept as %s%s\n",
               tagged(log_name_).c_str(), why.c_str(), kept.c_str(), left_why.c_str());
  return kept;
}

void TakeFiles::recover(bool open_ones_too) {
  std::vector<std::shared_ptr<Take>> open;
  if (open_ones_too) {
    const std::lock_guard<std::mutex> hold(lock_);
    for (auto& [id, take] : takes_) open.push_back(take);
    takes_.clear();
  }
  for (const std::shared_ptr<Take>& take : open) {
    const std::lock_guard<std::mutex> hold(take->lock);
    if (take->ended) continue;
    take->ended = true;
    const std::string moved = recover_file(take->fd, take->path);
    if (!moved.empty()) recovered_.push_back(moved);
  }
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_take_name(name) || !it->is_regular_file(ec)) continue;
    const int fd = ::open(it->path().c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    // Only a plain file of this user's that no other name shares: recovery rewrites and moves it, which
    // must never reach a file that lives elsewhere (a hard link planted here).
    struct stat file {};
    const bool seen = ::fstat(fd, &file) == 0 &&
                      std::find(looked_at_.begin(), looked_at_.end(), std::make_pair(file.st_dev, file.st_ino)) != looked_at_.end();
    if (seen || !S_ISREG(file.st_mode) || file.st_nlink != 1 || file.st_uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // a running writer holds it
      ::close(fd);
      continue;
    }
    const std::string moved = recover_file(fd, it->path());
    ::close(fd);
    if (!moved.empty()) recovered_.push_back(moved);
  }
}

std::vector<std::string> TakeFiles::take_recovered() {
  std::vector<std::string> answer;
  answer.swap(recovered_);
  return answer;
}

}  // namespace shell
