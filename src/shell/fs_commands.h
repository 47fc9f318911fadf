#pragma once
// The file commands of the "fs" service, free of threads, for the service and its tests. Each path is checked
// against the file scope after it is joined to its base folder ("appData": the application-data folder;
// null: the path must be absolute).
// Implemented: mkdir, read_text_file, write_text_file, write_file (bytes as standard Base64 in "data"),
// read_dir, remove, rename ("oldPath" to "newPath", both under the same "base"; it never replaces an existing
// file, so nothing is lost by it: a taken "newPath" fails with "File exists (os error 17)"). The other granted
// file commands answer "Command fs.<name> not found".
// Files of any size arrive in pieces: begin_write ("path", "base") opens a temporary file beside the target
// (never a folder) and answers a session id; write_piece ("id", "data": Base64 of at most kMaxPieceText
// characters) appends and answers the bytes held so far; finish_write ("id", "size") renames it into place only
// when it holds exactly "size" bytes; cancel_write ("id") removes it. Any failure removes the temporary file.
// Writes replace the file atomically (shell/atomic_files.h); a file that this process may not write
// (read-only) is refused as a plain write would be.
// Recordings written as they are made (take_begin, take_write, take_finish, take_save, take_progress,
// take_discard, take_recover, take_recovered): see shell/take_files.h. The page names a take by its id only; the one path
// it gives, take_save's target, is checked against the file scope like every other.
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/atomic_files.h"
#include "shell/fs_args.h"
#include "shell/write_sessions.h"

namespace shell {

class PathScope;
class TakeFiles;

// The longest "data" text of one write_piece call: large files travel as many bounded messages.
inline constexpr std::size_t kMaxPieceText = 4u << 20;

// Which part of the service runs a command: the whole-file commands, the piecewise writes, the takes.
enum class FsCommandKind { File, Piece, Take };
struct FsCommandEntry {
  const char* name;  // as the page calls it, without "fs."
  FsCommandKind kind;
};
// Every command the service answers, one row each.
std::span<const FsCommandEntry> fs_command_table();

class FsCommands {
 public:
  // `takes` may be null: the take commands then fail. Temporary files are named `temp_prefix` and six characters.
  FsCommands(std::filesystem::path app_data, const PathScope& scope, TakeFiles* takes = nullptr,
             std::string temp_prefix = kDefaultTempPrefix);
  ~FsCommands();
  static bool knows(const std::string& command);
  // The command's answer; throws FsError with the text the page gets.
  nlohmann::json run(const std::string& command, const nlohmann::json& args) const;

 private:
  std::filesystem::path checked_path(const std::string& command, const nlohmann::json& args, const char* key) const;
  // The checked "path" of a write, resolved; throws for a folder (the scope's own above all).
  std::filesystem::path write_target(const std::string& command, const nlohmann::json& args) const;
  nlohmann::json run_file(const std::string& command, const nlohmann::json& args) const;
  nlohmann::json run_session(const std::string& command, const nlohmann::json& args) const;
  nlohmann::json run_take(const std::string& command, const nlohmann::json& args) const;
  std::filesystem::path app_data_;
  TakeFiles* takes_;
  const PathScope& scope_;
  std::string temp_prefix_;
  // Open write sessions; removed (temporary files deleted) when the commands end.
  std::unique_ptr<WriteSessions> sessions_;
};

}  // namespace shell
