#pragma once
// The "fs" service: the page's file commands, each path checked against the file scope after it is joined
// to its base folder ("appData": the application-data folder; null: the path must be absolute).
// Implemented: mkdir, read_text_file, write_text_file, write_file (bytes as standard Base64 in "data"),
// read_dir, remove, rename ("oldPath" to "newPath", both under the same "base"; it never replaces an existing
// file, so nothing is lost by it: a taken "newPath" fails with "File exists (os error 17)"). The other granted file commands answer "Command fs.<name> not found".
// Files of any size arrive in pieces: begin_write ("path", "base") opens a temporary file beside the target
// (never a folder) and answers a session id; write_piece ("id", "data": Base64 of at most kMaxPieceText characters) appends
// and answers the bytes held so far; finish_write ("id", "size") renames it into place only when it holds
// exactly "size" bytes; cancel_write ("id") removes it. Any failure removes the temporary file.
// Writes replace the file atomically: a temporary file beside it, flushed, then renamed over it; a file
// that this process may not write (read-only) is refused as a plain write would be.
// Recordings written as they are made (take_begin, take_write, take_finish, take_save, take_progress,
// take_discard, take_recovered): see shell/take_files.h. The page names a take by its id only; the one path
// it gives, take_save's target, is checked against the file scope like every other.
// File work runs on one worker thread, in call order (a take's save on a second one, so a long copy holds
// up nothing else); answers come back on the event-loop thread.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/service.h"

class QThreadPool;

namespace shell {

class PathScope;

struct FsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes `bytes` to `path` through a temporary file in the same folder and a rename; throws FsError.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` to `to`, failing (FsError) rather than replacing anything already at `to`.
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Standard Base64 (with or without padding); throws FsError on anything else.
std::string decode_base64(std::string_view text);

// The commands themselves, free of threads, for the service and its tests.
class WriteSessions;

// The longest "data" text of one write_piece call: large files travel as many bounded messages.
inline constexpr std::size_t kMaxPieceText = 4u << 20;
// Write sessions open at once; a page that leaks sessions is refused rather than holding files open.
inline constexpr std::size_t kMaxWriteSessions = 16;

class TakeFiles;

class FsCommands {
 public:
  // `takes` may be null: the take commands then fail.
  FsCommands(std::filesystem::path app_data, const PathScope& scope, TakeFiles* takes = nullptr);
  ~FsCommands();
  static bool knows(const std::string& command);
  // The command's answer; throws FsError with the text the page gets.
  nlohmann::json run(const std::string& command, const nlohmann::json& args) const;

 private:
  std::filesystem::path checked_path(const std::string& command, const nlohmann::json& args, const char* key) const;
  // The checked "path" of a write, resolved; throws for a folder (the scope's own above all).
  std::filesystem::path write_target(const std::string& command, const nlohmann::json& args) const;
  nlohmann::json run_session(const std::string& command, const nlohmann::json& args) const;
  nlohmann::json run_take(const std::string& command, const nlohmann::json& args) const;
  std::filesystem::path app_data_;
  TakeFiles* takes_;
  const PathScope& scope_;
  // Open write sessions; removed (temporary files deleted) when the commands end.
  std::unique_ptr<WriteSessions> sessions_;
};

class FsService final : public Service {
 public:
  FsService();
  ~FsService() override;
  void initialise(ShellContext& shell) override;
  bool handle(const std::string& command, const Invocation& call, const Responder& reply) override;
  void stop() override;

 private:
  std::unique_ptr<TakeFiles> takes_;
  std::unique_ptr<FsCommands> commands_;
  std::unique_ptr<QThreadPool> worker_;
  std::unique_ptr<QThreadPool> mover_;
};

}  // namespace shell
