#pragma once
// Files arriving in pieces: each open session holds its temporary file beside the target it becomes.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace shell {

// Write sessions open at once; a page that leaks sessions is refused rather than holding files open.
inline constexpr std::size_t kMaxWriteSessions = 16;

// One file arriving in pieces: its temporary file, open, and the target it becomes.
struct WriteSession {
  int fd = -1;
  std::string temp;
  std::filesystem::path target;
  std::uint64_t written = 0;
};

class WriteSessions {
 public:
  // Every session still open is discarded: its temporary file goes with it.
  ~WriteSessions();
  // The new session's id; throws FsError (and discards `session`) when too many are open.
  std::int64_t add(WriteSession session);
  // The open session; throws for an id that is not (or no longer) open.
  WriteSession& get(std::int64_t id);
  // Ends a session without keeping anything it wrote; unknown ids are ignored.
  void cancel(std::int64_t id);
  WriteSession take(std::int64_t id);
  static void discard(WriteSession& session);

 private:
  std::mutex lock_;
  std::map<std::int64_t, WriteSession> open_;
  std::int64_t next_ = 1;
};

}  // namespace shell
