/*
 * Runs the page's file commands: the name is looked up in a constant table, and the kind found
 * there picks the whole-file, piecewise or take branch. A path from the page passes the scope
 * check before the disk is touched, and a path to be written is also resolved and refused if it is
 * a folder. Between calls, state lives in the write sessions and the takes, both reached by an
 * integer id, so a begin command must come before those that use its id. Failures leave as
 * exceptions, with the text meant for the page.
 */
#include "shell/fs_commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <malloc.h>
#include <unistd.h>

#include "shell/scopes.h"
#include "shell/take_files.h"

namespace fs = std::filesystem;

namespace shell {

namespace {

// The table only picks the function; that function compares the name again, so a new command needs
// a row here and a branch there. A Piece row without its own branch would run as finish_write, the
// fall-through case of run_session.
constexpr FsCommandEntry kCommands[] = {
    {"mkdir", FsCommandKind::File},          {"read_text_file", FsCommandKind::File},
    {"write_text_file", FsCommandKind::File}, {"write_file", FsCommandKind::File},
    {"read_dir", FsCommandKind::File},       {"remove", FsCommandKind::File},
    {"rename", FsCommandKind::File},         {"begin_write", FsCommandKind::Piece},
    {"write_piece", FsCommandKind::Piece},   {"finish_write", FsCommandKind::Piece},
    {"cancel_write", FsCommandKind::Piece},  {"take_begin", FsCommandKind::Take},
    {"take_write", FsCommandKind::Take},     {"take_finish", FsCommandKind::Take},
    {"take_save", FsCommandKind::Take},      {"take_progress", FsCommandKind::Take},
    {"take_discard", FsCommandKind::Take},   {"take_recovered", FsCommandKind::Take},
    {"take_recover", FsCommandKind::Take},
};

const FsCommandEntry* find_command(const std::string& command) {
  const auto* it = std::find_if(std::begin(kCommands), std::end(kCommands),
                                [&](const FsCommandEntry& entry) { return command == entry.name; });
  return it == std::end(kCommands) ? nullptr : it;
}

std::string read_whole(const fs::path& path) {
  // A folder opens as a stream here, and reading it throws from inside the stream buffer: refuse it first.
  std::error_code ec;
  // An error from the test itself is ignored: a missing path counts as no folder and is reported
  // by the open below.
  if (fs::is_directory(path, ec)) throw FsError("failed to read " + path.string() + ": " + os_error(EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FsError("failed to read " + path.string() + ": " + os_error(errno ? errno : ENOENT));
  try {
    // The extra parentheses around the first iterator matter: without them the line would declare
    // a function.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw FsError("failed to read " + path.string() + ": " + os_error(EIO));
    return data;
  } catch (const std::ios_base::failure&) {
    throw FsError("failed to read " + path.string() + ": " + os_error(errno ? errno : EIO));
  }
}

// Each take write arrives as a message of about a second of the recording, held several times over (the
// text, its parse, the decoded bytes) and freed once answered. The engine's large frees raise glibc's
// mapping threshold, so blocks that size come from the arenas, which keep their pages: over a take this
// process grew by about 20 MiB a minute. A trim gives them back; it walks the arenas while holding them
// (6-50 ms under load), so it runs at most every ten seconds. Fixing the threshold instead made every
// large block of the engine's software rendering a fresh mapping, and the stage slowed by a third.
void give_back_freed_memory() {
  using Clock = std::chrono::steady_clock;
  // Shared by all threads of the process, so the ten-second limit holds across every FsCommands
  // object.
  static std::atomic<Clock::rep> last{0};
  const Clock::rep now = Clock::now().time_since_epoch().count();
  Clock::rep before = last.load();
  if (now - before < std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(10)).count()) return;
  // When two threads both find the interval over, the exchange succeeds for one; the other sees
  // `last` changed and leaves without trimming.
  if (!last.compare_exchange_strong(before, now)) return;
  ::malloc_trim(0);
}

}  // namespace

std::span<const FsCommandEntry> fs_command_table() { return kCommands; }

bool FsCommands::knows(const std::string& command) { return find_command(command) != nullptr; }

// Only a reference to the scope and a pointer to the takes are kept, so both must outlive this
// object.
FsCommands::FsCommands(fs::path app_data, const PathScope& scope, TakeFiles* takes, std::string temp_prefix)
    : app_data_(std::move(app_data)),
      takes_(takes),
      scope_(scope),
      temp_prefix_(std::move(temp_prefix)),
      sessions_(std::make_unique<WriteSessions>()) {}

FsCommands::~FsCommands() = default;

// Const although it changes sessions: they sit behind a pointer, and constness does not reach
// through it.
nlohmann::json FsCommands::run_session(const std::string& command, const nlohmann::json& args) const {
  if (command == "begin_write") {
    WriteSession session;
    // The target is checked before the temporary file is opened, so a refused path leaves nothing
    // on disk.
    session.target = write_target(command, args);
    session.fd = open_replacement(session.target, temp_prefix_, session.temp);
    return sessions_->add(std::move(session));
  }
  const std::int64_t id = session_id(command, args);
  // Handled before the session is fetched, since cancelling needs nothing but the id.
  if (command == "cancel_write") {
    sessions_->cancel(id);
    return nullptr;
  }
  WriteSession& session = sessions_->get(id);
  // Copied because `fail` cancels the session before it builds its message. `fail` always throws,
  // so the code after a call to it may rely on the condition it tested.
  const std::string shown = session.target.string();
  auto fail = [&](const std::string& why) {
    sessions_->cancel(id);
    throw FsError("failed to write " + shown + ": " + why);
  };
  if (command == "write_piece") {
    const nlohmann::json& data = required(command, args, "data");
    if (!data.is_string()) fail("the piece is not Base64 text");
    // The text is measured before it is decoded: 4194304 characters at most, which give no more
    // than 3145728 bytes.
    if (data.get_ref<const std::string&>().size() > kMaxPieceText)
      fail("a piece may hold at most " + std::to_string(kMaxPieceText) + " characters");
    std::string bytes;
    try {
      bytes = decode_base64(data.get_ref<const std::string&>());
    } catch (const FsError& e) {
      fail(e.what());
    }
    // A result other than zero is the system's error number. The count below grows only after a
    // whole piece is written, so finish_write can compare it with the page's size.
    if (const int code = write_all(session.fd, bytes)) fail(os_error(code));
    session.written += bytes.size();
    return session.written;
  }
  // finish_write
  const nlohmann::json& size = required(command, args, "size");
  // JSON numbers may be held as signed or unsigned; both pass if not negative, which makes the
  // unsigned read below sound. 12 passes, -1 and 12.0 do not.
  if (!size.is_number_unsigned() && !(size.is_number_integer() && size.get<std::int64_t>() >= 0))
    fail("the expected size is not a whole number");
  if (session.written != size.get<std::uint64_t>())
    fail("it holds " + std::to_string(session.written) + " of " + std::to_string(size.get<std::uint64_t>()) + " bytes");
  // The session gives up its file: closed and renamed into place, or removed, by the one call below.
  const int fd = std::exchange(session.fd, -1);
  const std::string temp = std::exchange(session.temp, std::string());
  try {
    sync_close_rename(fd, temp, session.target);
  } catch (const FsError&) {
    sessions_->cancel(id);
    throw;
  }
  // Read before the cancel, because `session` refers to an entry that the store is about to drop.
  const std::uint64_t written = session.written;
  sessions_->cancel(id);
  return written;
}

nlohmann::json FsCommands::run_take(const std::string& command, const nlohmann::json& args) const {
  if (!takes_) throw FsError("Command fs." + command + " not found");
  if (command == "take_begin") {
    // A missing or null kind means a recording; any other value than the two names is refused.
    const nlohmann::json kind = args.is_object() ? args.value("kind", nlohmann::json()) : nlohmann::json();
    if (!kind.is_null() && kind != "replay" && kind != "recording")
      throw FsError("a take is a \"recording\" or a \"replay\" clip");
    return takes_->begin(kind == "replay" ? TakeKind::Replay : TakeKind::Recording);
  }
  if (command == "take_recovered") {
    takes_->recover(true);  // a page starting anew: takes still open belong to one that has gone
    return takes_->take_recovered();
  }
  // From here on each command works on an existing take, so the id is read once for all of them.
  const std::int64_t id = session_id(command, args);
  if (command == "take_write") {
    const nlohmann::json& at = required(command, args, "at");
    if (!at.is_number_unsigned() && !(at.is_number_integer() && at.get<std::int64_t>() >= 0))
      throw FsError("invalid args `at` for command `take_write`: expected a position");
    const std::string& data = required_text(command, args, "data");
    if (data.size() > kMaxPieceText)
      throw FsError("failed to write the recording: a piece may hold at most " + std::to_string(kMaxPieceText) +
                    " characters");
    // Runs before this piece is decoded, so a trim returns what earlier messages freed.
    give_back_freed_memory();
    return takes_->write(id, at.get<std::uint64_t>(), decode_base64(data));
  }
  if (command == "take_finish") return takes_->finish(id, flag(args, "repair"));
  if (command == "take_save") return takes_->save(id, write_target(command, args));
  if (command == "take_progress") {
    const auto [copied, total] = takes_->progress(id);
    return {{"copied", copied}, {"total", total}};
  }
  if (command == "take_discard") {
    takes_->discard(id);
    return nullptr;
  }
  if (command == "take_recover") {
    // An empty result becomes a JSON null, so the page can tell it from a path.
    const std::string moved = takes_->recover_take(id);
    return moved.empty() ? nlohmann::json() : nlohmann::json(moved);
  }
  throw FsError("Command fs." + command + " not found");
}

// The name is judged on the path as given and the folder tests on the resolved one, because
// resolving may remove a trailing "/" or "..". A target that does not exist yet passes: its status
// is "not found", not a folder.
fs::path FsCommands::write_target(const std::string& command, const nlohmann::json& args) const {
  const fs::path given = checked_path(command, args, "path");
  const fs::path target = resolve_path(given);
  // A folder is never a file's target: the scope's own folder ("." or the folder itself) above all, whose
  // temporary file would land in the folder above it, outside the scope.
  const fs::path last = given.filename();
  std::error_code ec;
  if (last.empty() || last == "." || last == ".." || target == resolve_path(app_data_) ||
      fs::is_directory(fs::symlink_status(target, ec)) || !target.has_parent_path() || target == target.root_path())
    throw FsError("failed to write " + given.string() + ": it names a folder, not a file");
  return target;
}

// Gives the path joined but not resolved.
fs::path FsCommands::checked_path(const std::string& command, const nlohmann::json& args, const char* key) const {
  const std::string given = required_text(command, args, key);
  fs::path path(given);
  const nlohmann::json base = args.is_object() && args.contains("base") ? args["base"] : nlohmann::json();
  if (base.is_string()) {
    if (base.get<std::string>() != "appData") throw FsError("unknown base directory: " + base.get<std::string>());
    // Joining with an absolute path discards the base: "/tmp/x" under "appData" stays "/tmp/x". So
    // the scope test below must see the joined path, not the given text.
    path = app_data_ / path;
  } else if (!base.is_null()) {
    throw FsError("invalid args `base` for command `" + command + "`: expected a base directory name or null");
  }
  const std::string shown = path.string();
  // Empty text needs its own test, since joined to the base it would name the base folder itself.
  if (given.empty() || !path.is_absolute() || !scope_.allows(path)) throw FsError("forbidden path: " + shown);
  return path;
}

nlohmann::json FsCommands::run(const std::string& command, const nlohmann::json& args) const {
  const FsCommandEntry* entry = find_command(command);
  // An unknown name goes to run_file, which ends in the "not found" answer once its "path" has
  // been checked.
  const FsCommandKind kind = entry ? entry->kind : FsCommandKind::File;
  if (kind == FsCommandKind::Piece) return run_session(command, args);
  if (kind == FsCommandKind::Take) return run_take(command, args);
  return run_file(command, args);
}

nlohmann::json FsCommands::run_file(const std::string& command, const nlohmann::json& args) const {
  // Comes first because it has two paths and no "path" key, which the other commands here require.
  if (command == "rename") {
    // Both ends under the scope: a rename must not move a file into, or out of, a place the page cannot reach.
    const fs::path from = checked_path(command, args, "oldPath");
    const fs::path to = checked_path(command, args, "newPath");
    rename_no_replace(from, to);
    return nullptr;
  }
  const fs::path path = checked_path(command, args, "path");
  std::error_code ec;
  if (command == "mkdir") {
    // The recursive form accepts a folder that is already there. The plain form returns false
    // without an error in that case, so the error is set by hand to make it fail.
    if (flag(args, "recursive")) fs::create_directories(path, ec);
    else if (!fs::create_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
    if (ec) throw FsError("failed to create folder " + path.string() + ": " + ec.message());
    return nullptr;
  }
  if (command == "read_text_file") return read_whole(path);
  if (command == "write_text_file") {
    write_file_atomically(write_target(command, args), required_text(command, args, "contents"), temp_prefix_);
    return nullptr;
  }
  if (command == "write_file") {
    write_file_atomically(write_target(command, args), decode_base64(required_text(command, args, "data")),
                          temp_prefix_);
    return nullptr;
  }
  if (command == "read_dir") {
    nlohmann::json entries = nlohmann::json::array();
    // If the folder cannot be opened, the iterator equals the end and the loop is skipped; a
    // failed step ends it too. Either way `ec` is reported after the loop, and no partial list is
    // answered.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      // Links are not followed: a link to a folder has isSymlink true and isDirectory false.
      const fs::file_status status = it->symlink_status(ec);
      if (ec) break;
      entries.push_back({{"name", it->path().filename().string()},
                         {"isFile", fs::is_regular_file(status)},
                         {"isDirectory", fs::is_directory(status)},
                         {"isSymlink", fs::is_symlink(status)}});
    }
    if (ec) throw FsError("failed to read folder " + path.string() + ": " + ec.message());
    return entries;
  }
  if (command == "remove") {
    // The link itself is examined, so one whose target is gone still counts as existing and can be
    // removed.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (!fs::exists(status)) throw FsError("failed to remove " + path.string() + ": " + os_error(ENOENT));
    // Without "recursive" a folder must be empty, or the removal fails with the system's error.
    if (flag(args, "recursive")) fs::remove_all(path, ec);
    else fs::remove(path, ec);
    if (ec) throw FsError("failed to remove " + path.string() + ": " + ec.message());
    return nullptr;
  }
  throw FsError("Command fs." + command + " not found");
}

}  // namespace shell
