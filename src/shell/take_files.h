#pragma once
// Recordings written as they are made: each take is a working file in a folder of the host's own (outside
// the page's file scope), named by an id the page holds, never by a path. The page appends to it and
// patches bytes it wrote, every write flushed to the disk, so a crash loses only what had not yet come. At
// the end the take is moved (renamed, or copied across file systems) to a place the save dialog admitted,
// or removed. A take left behind by a crash, a kill or a page that died is finished as far as it goes and
// moved into the videos folder under a free name, and `recover` tells the page where. One that cannot be made
// playable goes there too, marked ".broken" before its ".webm"; one that holds nothing is removed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "shell/atomic_files.h"

namespace shell {

// When a take's writes are flushed to the disk. A take grows by about a piece a second; a power loss must
// cost only its last moments, so each piece is flushed as it is written. A quarter of a second between
// flushes keeps that while the writes of a burst (a stop catching up, a piece sent in several writes)
// share one flush rather than waiting for one each.
class TakeSyncPace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kGap{250};

  // Whether a write at `at` is flushed before it is answered.
  bool due(Clock::time_point at) const { return !last_ || at - *last_ >= kGap; }
  // The take's writes reached the disk at `at`.
  void synced(Clock::time_point at) { last_ = at; }

 private:
  std::optional<Clock::time_point> last_;
};

// Takes open at once: a recording, a replay clip being saved and the next take begun while the last one is
// finished need a few; a page that leaks takes is refused rather than holding files open.
inline constexpr std::size_t kMaxOpenTakes = 16;

// What a recovered take's name ends with when it could not be made playable.
inline constexpr const char* kBrokenTakeEnding = ".broken.webm";

// What a take holds, which names it when it is recovered: a stage recording (the prefix and a time stamp) or a
// replay clip (the prefix, "replay-" and a time stamp).
enum class TakeKind { Recording, Replay };

class TempJournal;

class TakeFiles {
 public:
  // `folder` holds the working files; recovered takes go to `videos` as `prefix` + time stamp + ".webm". A
  // copy across file systems goes through a temporary file named `temp_prefix` and six characters; `log_name`
  // names the program in the messages about recovered takes.
  TakeFiles(std::filesystem::path folder, std::filesystem::path videos, std::string prefix,
            std::string temp_prefix = kDefaultTempPrefix, std::string log_name = {});
  ~TakeFiles();

  // A new, empty working file; its id. Throws FsError, also when kMaxOpenTakes are open.
  std::int64_t begin(TakeKind kind = TakeKind::Recording);
  // Where a copy across file systems notes its temporary file before writing it, so that one a kill cut off
  // is removed at the next start; none by default. Set before the first call.
  void set_temp_journal(TempJournal* journal) { journal_ = journal; }
  // Writes `bytes` at `at` (at most the file's current size: no holes); answers the file's size afterwards.
  // The take is flushed to the disk before the answer unless it was flushed a moment ago (`TakeSyncPace`);
  // `finish` flushes the rest. A failure (a full disk above all) throws FsError and leaves the take open,
  // with what it held before.
  std::uint64_t write(std::int64_t id, std::uint64_t at, const std::string& bytes);
  // Flushes the take; with `repair`, first cuts it back to its last whole cluster and makes it playable
  // (after a failed write). Answers its size.
  std::uint64_t finish(std::int64_t id, bool repair);
  // Moves the take to `target` (replacing a file there, as a save does) and ends it; answers the bytes moved.
  // A rename where it can; otherwise a copy whose progress `progress` reports. On failure the take stays.
  std::uint64_t save(std::int64_t id, const std::filesystem::path& target);
  // Bytes copied so far and the take's size, for a save under way (both 0 for an unknown id).
  std::pair<std::uint64_t, std::uint64_t> progress(std::int64_t id) const;
  // Removes the take; an unknown id is no failure.
  void discard(std::int64_t id);
  // Ends the take as a crash would have: finished as far as it goes and moved into the videos folder. Answers
  // where it went, or an empty path when nothing of it was playable (it is removed then) or it could not be
  // moved (it stays for the next start). An unknown id answers an empty path.
  std::string recover_take(std::int64_t id);
  // Finishes every take that no running writer holds (files left by an earlier run, and, with
  // `open_ones_too`, the takes this process still holds for a page that has gone) and moves each into the
  // videos folder. An empty one is removed; one that cannot be made playable is moved there as
  // "<name>.broken.webm", or, when even that fails, renamed so in the working folder and left. A working file
  // that is not a plain file of this user's with one link is never touched. Each file is looked at once per
  // run, so nothing is said twice.
  void recover(bool open_ones_too);
  // The paths of the takes recovered since the last call (broken ones end with kBrokenTakeEnding).
  std::vector<std::string> take_recovered();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct Take;
  std::shared_ptr<Take> find(std::int64_t id) const;
  std::string recover_file(int fd, const std::filesystem::path& path);
  std::string recover_or_keep(int fd, const std::filesystem::path& path);
  std::string keep_broken(int fd, const std::filesystem::path& path, const std::string& why,
                          std::chrono::system_clock::time_point written);
  // A recovered take's name without its ending: a clip's or a recording's prefix, and its last write's time.
  std::string recovered_stem(const std::filesystem::path& path, std::chrono::system_clock::time_point written) const;
  // Moves the working file into the videos folder under a free name (a copy across file systems); throws FsError.
  std::filesystem::path move_to_videos(int fd, const std::filesystem::path& from, const std::string& stem,
                                       const std::string& ending);

  std::filesystem::path folder_, videos_;
  std::string prefix_, temp_prefix_, log_name_;
  mutable std::mutex lock_;
  std::map<std::int64_t, std::shared_ptr<Take>> takes_;
  std::int64_t next_ = 1;
  std::vector<std::string> recovered_;
  TempJournal* journal_ = nullptr;
  std::vector<std::pair<dev_t, ino_t>> looked_at_;  // working files already recovered, removed or kept this run
};

}  // namespace shell
