#include "shell/service_fs.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QThreadPool>

#include "shell/scopes.h"
#include "shell/profile_place.h"
#include "shell/shell_context.h"
#include "shell/take_files.h"

#include <QStandardPaths>
#include <sys/file.h>

namespace fs = std::filesystem;

namespace shell {

namespace {

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

const nlohmann::json& required(const std::string& command, const nlohmann::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key))
    throw FsError("invalid args `" + std::string(key) + "` for command `" + command + "`: command " + command +
                  " missing required key " + key);
  return args.at(key);
}

std::string required_text(const std::string& command, const nlohmann::json& args, const char* key) {
  const nlohmann::json& value = required(command, args, key);
  if (!value.is_string())
    throw FsError("invalid args `" + std::string(key) + "` for command `" + command + "`: invalid type: " +
                  std::string(value.type_name()) + ", expected a string");
  return value.get<std::string>();
}

bool flag(const nlohmann::json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

std::string read_whole(const fs::path& path) {
  // A folder opens as a stream here, and reading it throws from inside the stream buffer: refuse it first.
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw FsError("failed to read " + path.string() + ": " + os_error(EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FsError("failed to read " + path.string() + ": " + os_error(errno ? errno : ENOENT));
  try {
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw FsError("failed to read " + path.string() + ": " + os_error(EIO));
    return data;
  } catch (const std::ios_base::failure&) {
    throw FsError("failed to read " + path.string() + ": " + os_error(errno ? errno : EIO));
  }
}

mode_t file_mode_for_new_files() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

namespace {

// A new temporary file in the folder of `path`, with the mode the finished file will have; `temp` gets its name.
int open_temp_beside(const fs::path& path, std::string& temp) {
  // The final rename would replace a file that a plain write may not change: a read-only file stays as it is.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
    throw FsError("failed to write " + path.string() + ": " + os_error(EACCES));
  // A short name of its own, so any name the file system holds for the target can be written.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  temp = (folder / ".zentu-XXXXXX").string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw FsError("failed to write " + path.string() + ": " + os_error(errno));
  ::flock(fd, LOCK_EX);  // held while it is written: the start-up clean-up leaves it alone
  struct stat existing {};
  ::fchmod(fd, ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : file_mode_for_new_files());
  return fd;
}

// Writes all of `bytes` at the file's position; the system's error number, or 0.
int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

void write_file_atomically(const fs::path& path, std::string_view bytes) {
  std::string temp;
  const int fd = open_temp_beside(path, temp);
  auto fail = [&](int code) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw FsError("failed to write " + path.string() + ": " + os_error(code));
  };
  if (const int code = write_all(fd, bytes)) fail(code);
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    throw FsError("failed to write " + path.string() + ": " + os_error(code));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    throw FsError("failed to write " + path.string() + ": " + os_error(code));
  }
}

std::string decode_base64(std::string_view text) {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
  }();
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) throw FsError("the file data is not valid Base64");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned int buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = table[static_cast<unsigned char>(c)];
    if (v < 0) throw FsError("the file data is not valid Base64");
    buffer = (buffer << 6) | static_cast<unsigned int>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

bool FsCommands::knows(const std::string& command) {
  return command == "mkdir" || command == "read_text_file" || command == "write_text_file" ||
         command == "write_file" || command == "read_dir" || command == "remove" || command == "rename" ||
         command == "begin_write" || command == "write_piece" || command == "finish_write" || command == "cancel_write" ||
         command.rfind("take_", 0) == 0;
}

// One file arriving in pieces: its temporary file, open, and the target it becomes.
struct WriteSession {
  int fd = -1;
  std::string temp;
  fs::path target;
  std::uint64_t written = 0;
};

class WriteSessions {
 public:
  ~WriteSessions() {
    for (auto& [id, session] : open_) discard(session);
  }
  std::int64_t add(WriteSession session) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (open_.size() >= kMaxWriteSessions) {
      discard(session);
      throw FsError("failed to write " + session.target.string() + ": too many files are being written at once");
    }
    const std::int64_t id = next_++;
    open_.emplace(id, std::move(session));
    return id;
  }
  // The open session; throws for an id that is not (or no longer) open.
  WriteSession& get(std::int64_t id) {
    const std::lock_guard<std::mutex> hold(lock_);
    auto it = open_.find(id);
    if (it == open_.end()) throw FsError("no file is being written under id " + std::to_string(id));
    return it->second;
  }
  // Ends a session without keeping anything it wrote; unknown ids are ignored.
  void cancel(std::int64_t id) {
    WriteSession session = take(id);
    discard(session);
  }
  WriteSession take(std::int64_t id) {
    const std::lock_guard<std::mutex> hold(lock_);
    auto it = open_.find(id);
    if (it == open_.end()) return {};
    WriteSession session = std::move(it->second);
    open_.erase(it);
    return session;
  }
  static void discard(WriteSession& session) {
    if (session.fd >= 0) ::close(session.fd);
    if (!session.temp.empty()) ::unlink(session.temp.c_str());
    session.fd = -1;
    session.temp.clear();
  }

 private:
  std::mutex lock_;
  std::map<std::int64_t, WriteSession> open_;
  std::int64_t next_ = 1;
};

FsCommands::FsCommands(fs::path app_data, const PathScope& scope, TakeFiles* takes)
    : app_data_(std::move(app_data)), takes_(takes), scope_(scope), sessions_(std::make_unique<WriteSessions>()) {}

FsCommands::~FsCommands() = default;

namespace {

std::int64_t session_id(const std::string& command, const nlohmann::json& args) {
  const nlohmann::json& value = required(command, args, "id");
  if (!value.is_number_integer())
    throw FsError("invalid args `id` for command `" + command + "`: expected an integer");
  return value.get<std::int64_t>();
}

}  // namespace

nlohmann::json FsCommands::run_session(const std::string& command, const nlohmann::json& args) const {
  if (command == "begin_write") {
    WriteSession session;
    session.target = write_target(command, args);
    session.fd = open_temp_beside(session.target, session.temp);
    return sessions_->add(std::move(session));
  }
  const std::int64_t id = session_id(command, args);
  if (command == "cancel_write") {
    sessions_->cancel(id);
    return nullptr;
  }
  WriteSession& session = sessions_->get(id);
  const std::string shown = session.target.string();
  auto fail = [&](const std::string& why) {
    sessions_->cancel(id);
    throw FsError("failed to write " + shown + ": " + why);
  };
  if (command == "write_piece") {
    const nlohmann::json& data = required(command, args, "data");
    if (!data.is_string()) fail("the piece is not Base64 text");
    if (data.get_ref<const std::string&>().size() > kMaxPieceText)
      fail("a piece may hold at most " + std::to_string(kMaxPieceText) + " characters");
    std::string bytes;
    try {
      bytes = decode_base64(data.get_ref<const std::string&>());
    } catch (const FsError& e) {
      fail(e.what());
    }
    if (const int code = write_all(session.fd, bytes)) fail(os_error(code));
    session.written += bytes.size();
    return session.written;
  }
  // finish_write
  const nlohmann::json& size = required(command, args, "size");
  if (!size.is_number_unsigned() && !(size.is_number_integer() && size.get<std::int64_t>() >= 0))
    fail("the expected size is not a whole number");
  if (session.written != size.get<std::uint64_t>())
    fail("it holds " + std::to_string(session.written) + " of " + std::to_string(size.get<std::uint64_t>()) + " bytes");
  if (::fsync(session.fd) != 0) fail(os_error(errno));
  const int fd = session.fd;
  session.fd = -1;
  if (::close(fd) != 0) fail(os_error(errno));
  if (::rename(session.temp.c_str(), session.target.c_str()) != 0) fail(os_error(errno));
  const std::uint64_t written = session.written;
  session.temp.clear();  // renamed: nothing left to remove
  sessions_->cancel(id);
  return written;
}

nlohmann::json FsCommands::run_take(const std::string& command, const nlohmann::json& args) const {
  if (!takes_) throw FsError("Command fs." + command + " not found");
  if (command == "take_begin") return takes_->begin();
  if (command == "take_recovered") {
    takes_->recover(true);  // a page starting anew: takes still open belong to one that has gone
    return takes_->take_recovered();
  }
  const std::int64_t id = session_id(command, args);
  if (command == "take_write") {
    const nlohmann::json& at = required(command, args, "at");
    if (!at.is_number_unsigned() && !(at.is_number_integer() && at.get<std::int64_t>() >= 0))
      throw FsError("invalid args `at` for command `take_write`: expected a position");
    const std::string& data = required_text(command, args, "data");
    if (data.size() > kMaxPieceText)
      throw FsError("failed to write the recording: a piece may hold at most " + std::to_string(kMaxPieceText) +
                    " characters");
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
  throw FsError("Command fs." + command + " not found");
}

void rename_no_replace(const fs::path& from, const fs::path& to) {
  auto fail = [&](int code) {
    throw FsError("failed to rename " + from.string() + " to " + to.string() + ": " + os_error(code));
  };
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  const int code = errno;
  if (code != EINVAL && code != ENOSYS) fail(code);
  // A file system without the flag: a hard link refuses an existing name just as well.
  struct stat status {};
  if (::lstat(from.c_str(), &status) != 0) fail(errno);
  if (!S_ISREG(status.st_mode)) fail(code);
  if (::link(from.c_str(), to.c_str()) != 0) fail(errno);
  if (::unlink(from.c_str()) != 0) {
    const int unlinked = errno;
    ::unlink(to.c_str());
    fail(unlinked);
  }
}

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

fs::path FsCommands::checked_path(const std::string& command, const nlohmann::json& args, const char* key) const {
  const std::string given = required_text(command, args, key);
  fs::path path(given);
  const nlohmann::json base = args.is_object() && args.contains("base") ? args["base"] : nlohmann::json();
  if (base.is_string()) {
    if (base.get<std::string>() != "appData") throw FsError("unknown base directory: " + base.get<std::string>());
    path = app_data_ / path;
  } else if (!base.is_null()) {
    throw FsError("invalid args `base` for command `" + command + "`: expected a base directory name or null");
  }
  const std::string shown = path.string();
  if (given.empty() || !path.is_absolute() || !scope_.allows(path)) throw FsError("forbidden path: " + shown);
  return path;
}

nlohmann::json FsCommands::run(const std::string& command, const nlohmann::json& args) const {
  if (command == "begin_write" || command == "write_piece" || command == "finish_write" || command == "cancel_write")
    return run_session(command, args);
  if (command.rfind("take_", 0) == 0) return run_take(command, args);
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
    if (flag(args, "recursive")) fs::create_directories(path, ec);
    else if (!fs::create_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
    if (ec) throw FsError("failed to create folder " + path.string() + ": " + ec.message());
    return nullptr;
  }
  if (command == "read_text_file") return read_whole(path);
  if (command == "write_text_file") {
    write_file_atomically(write_target(command, args), required_text(command, args, "contents"));
    return nullptr;
  }
  if (command == "write_file") {
    write_file_atomically(write_target(command, args), decode_base64(required_text(command, args, "data")));
    return nullptr;
  }
  if (command == "read_dir") {
    nlohmann::json entries = nlohmann::json::array();
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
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
    const fs::file_status status = fs::symlink_status(path, ec);
    if (!fs::exists(status)) throw FsError("failed to remove " + path.string() + ": " + os_error(ENOENT));
    if (flag(args, "recursive")) fs::remove_all(path, ec);
    else fs::remove(path, ec);
    if (ec) throw FsError("failed to remove " + path.string() + ": " + ec.message());
    return nullptr;
  }
  throw FsError("Command fs." + command + " not found");
}

FsService::FsService() = default;
FsService::~FsService() { stop(); }

void FsService::initialise(ShellContext& shell) {
  const fs::path videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString();
  const std::string& prefix = shell.app().platform.recovered_take_prefix;
  takes_ = std::make_unique<TakeFiles>(local_state_dir(shell.app().config.identifier) / "takes",
                                       videos.empty() ? fs::path(QDir::homePath().toStdString()) : videos,
                                       prefix.empty() ? std::string("recording-") : prefix);
  commands_ = std::make_unique<FsCommands>(shell.app_data_dir(), shell.scopes().file, takes_.get());
  worker_ = std::make_unique<QThreadPool>();
  worker_->setMaxThreadCount(1);  // one thread: calls run in the order the page made them
  mover_ = std::make_unique<QThreadPool>();
  mover_->setMaxThreadCount(1);
  file_mode_for_new_files();      // read the umask once, here, before any worker runs
  // Before any call of the page: what a killed run left behind is cleaned up, and its takes recovered.
  worker_->start([takes = takes_.get(), app_data = shell.app_data_dir(), videos] {
    for (const fs::path& folder : {app_data, app_data / "assets", videos}) remove_stale_temporaries(folder);
    takes->recover(false);
  });
}

bool FsService::handle(const std::string& command, const Invocation& call, const Responder& reply) {
  if (!commands_ || !FsCommands::knows(command)) return false;
  const FsCommands* commands = commands_.get();
  if (command == "take_progress") {  // read while a save runs; never waits behind other file work
    try {
      reply.resolve(commands->run(command, call.args));
    } catch (const std::exception& e) {
      reply.reject(e.what());
    }
    return true;
  }
  QThreadPool* pool = command == "take_save" ? mover_.get() : worker_.get();
  pool->start([commands, command, args = call.args, reply] {
    bool ok = true;
    nlohmann::json answer;
    try {
      answer = commands->run(command, args);
    } catch (const std::exception& e) {
      ok = false;
      answer = e.what();
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [reply, ok, answer = std::move(answer)] { ok ? reply.resolve(answer) : reply.reject(answer.get<std::string>()); },
        Qt::QueuedConnection);
  });
  return true;
}

void FsService::stop() {
  if (worker_) worker_->waitForDone();
  if (mover_) mover_->waitForDone();
}

}  // namespace shell
