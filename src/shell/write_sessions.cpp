/*
 * Tracks half-written files by id in a map; the lock covers lookups and changes to the map, not
 * what callers then do with a session.
 */
#include "shell/write_sessions.h"

#include <unistd.h>

#include "shell/atomic_files.h"

namespace shell {

WriteSessions::~WriteSessions() {
  for (auto& [id, session] : open_) discard(session);
}

std::int64_t WriteSessions::add(WriteSession session) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (open_.size() >= kMaxWriteSessions) {
    discard(session);
    throw FsError("failed to write " + session.target.string() + ": too many files are being written at once");
  }
  const std::int64_t id = next_++;
  open_.emplace(id, std::move(session));
  return id;
}

// The reference outlives the lock: adding or removing other sessions leaves it valid, but take()
// or cancel() on this id ends it.
WriteSession& WriteSessions::get(std::int64_t id) {
  const std::lock_guard<std::mutex> hold(lock_);
  auto it = open_.find(id);
  if (it == open_.end()) throw FsError("no file is being written under id " + std::to_string(id));
  return it->second;
}

void WriteSessions::cancel(std::int64_t id) {
  WriteSession session = take(id);
  discard(session);
}

WriteSession WriteSessions::take(std::int64_t id) {
  const std::lock_guard<std::mutex> hold(lock_);
  auto it = open_.find(id);
  // With fd -1 and no temp, discard() in cancel() has nothing to do.
  if (it == open_.end()) return {};
  WriteSession session = std::move(it->second);
  // Erasing closes nothing; the caller now owns the descriptor and temporary file.
  open_.erase(it);
  return session;
}

void WriteSessions::discard(WriteSession& session) {
  if (session.fd >= 0) ::close(session.fd);
  if (!session.temp.empty()) ::unlink(session.temp.c_str());
  // Reset so a repeated discard cannot close a reused descriptor number.
  session.fd = -1;
  session.temp.clear();
}

}  // namespace shell
