/*
 * Keeps a copy of the page's local storage in memory and on disk. At start the file is loaded and
 * turned into one script text, which every new window's page receives. Later changes are merged
 * into the copy in memory, and a short timer hands its full text to a single writer thread. That
 * thread shares only the pending text, under a lock, and never touches the copy. The service has
 * to stay alive until stop has waited for the writer.
 */
#include "shell/service_storage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <QThreadPool>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "shell/atomic_files.h"
#include "shell/profile_place.h"
#include "shell/shell_context.h"
#include "shell/window.h"

namespace fs = std::filesystem;

namespace shell {

namespace {

// The included file stands inside an initialiser, so it may hold string literals only.
constexpr const char kStoragePage[] =
#include "shell/storage_page.js.inc"
    ;

// The search goes on behind the inserted text, so a replacement that contains the marker is not
// expanded again. `from` must not be empty: it would match without end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A name as a JSON string, without its quotes: all ASCII, so it sits safely inside a script's string.
std::string js_text(const std::string& text) {
  const std::string quoted = nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  // For example a"b is dumped as "a\"b", six characters; the four from position 1 are a\"b.
  return quoted.substr(1, quoted.size() - 2);
}

std::string tagged(const std::string& log_name) { return log_name.empty() ? std::string() : log_name + ": "; }

}  // namespace

StorageCopyFile::StorageCopyFile(fs::path path, std::string temp_prefix)
    : path_(std::move(path)), temp_prefix_(std::move(temp_prefix)) {}

StorageCopy StorageCopyFile::load(const std::string& log_name) {
  writable_ = true;
  const std::string tag = tagged(log_name);
  const auto unreadable = [&](int error) {
    writable_ = false;
    std::fprintf(stderr, "%sthe copy of local storage at %s cannot be read (%s); it is left as it is and changes are "
                 "not copied this time\n", tag.c_str(), path_.c_str(), std::strerror(error));
    return StorageCopy();
  };
  std::string text;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  // No file is the ordinary first run: the copy starts empty and stays writable, so the first save
  // creates it.
  if (fd < 0) return errno == ENOENT ? StorageCopy() : unreadable(errno);
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before close, which may change errno.
      const int error = errno;
      ::close(fd);
      return unreadable(error);
    }
    break;
  }
  ::close(fd);
  // Parsing without exceptions gives a discarded value for bad text, and an empty file counts as
  // bad too.
  const nlohmann::json stored = nlohmann::json::parse(text, nullptr, false);
  if (!stored.is_discarded()) return StorageCopy::from_json(stored);
  // Kept for whoever wants to look: the next write would otherwise replace it unread.
  for (int n = 1; n < 100; ++n) {
    fs::path aside = path_;
    aside += n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n);
    // The kernel checks the name and renames in one step, so an earlier damaged file is never
    // replaced. A taken name leads to the next, up to .damaged-99; any other error ends the
    // search. After a successful move writing stays allowed, as the old name is free.
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      std::fprintf(stderr, "%sthe copy of local storage at %s is damaged; it is kept as %s and the engine's values are "
                   "used\n", tag.c_str(), path_.c_str(), aside.c_str());
      return {};
    }
    if (errno != EEXIST) break;
  }
  writable_ = false;
  std::fprintf(stderr, "%sthe copy of local storage at %s is damaged and could not be moved aside (%s); it is left as "
               "it is, the engine's values are used and changes are not copied this time\n", tag.c_str(),
               path_.c_str(), std::strerror(errno));
  return {};
}

void StorageCopyFile::save(const std::string& text) const {
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  write_file_atomically(path_, text, temp_prefix_);
}

std::string storage_page_script(const StorageCopy& copy, const std::string& bridge_global) {
  std::string source = kStoragePage;
  // ASCII JSON is a valid script expression as it stands.
  const std::string data = copy.to_json().dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  replace_all(source, "@GLOBAL@", js_text(bridge_global));
  replace_all(source, "@MARK@", js_text(kStorageMark));
  replace_all(source, "@PREFIX@", js_text(StorageCopy::kKeyPrefix));
  replace_all(source, "@COPY@", data);  // last: the data may hold any of the other markers
  return source;
}

StorageService::StorageService() = default;
// Waits for the writer before the members its task uses are destroyed.
StorageService::~StorageService() { stop(); }

void StorageService::initialise(ShellContext& shell) {
  const PlatformSettings& names = shell.app().platform;
  const std::string temp_prefix = names.temp_prefix.empty() ? std::string(kDefaultTempPrefix) : names.temp_prefix;
  log_name_ = names.log_name;
  const fs::path state = local_state_dir(shell.app().config.identifier);
  remove_stale_temporaries(state, temp_prefix);  // a replacement that a kill cut off
  file_ = std::make_unique<StorageCopyFile>(state / "local-storage.json", temp_prefix);
  copy_ = file_->load(log_name_);
  // Built once: a window opened later gets this same text, without the changes merged since.
  start_script_ = storage_page_script(copy_, names.bridge_global);
  writer_ = std::make_unique<QThreadPool>();
  // One thread keeps the saves in order, so an older text cannot land on a newer one.
  writer_->setMaxThreadCount(1);
  timers_ = std::make_unique<QObject>();
  shell.on_window_created([this](Window& window) {
    QWebEnginePage* page = window.page();
    if (!page) return;
    QWebEngineScript script;
    script.setName(QStringLiteral("shell-storage-copy"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QString::fromStdString(start_script_));
    page->scripts().insert(script);
  });
}

bool StorageService::handle(const std::string& command, const Invocation& call, const Responder& reply) {
  if (command != "keep" || !file_) return false;
  try {
    // The merge comes first, so the copy in memory follows the page even when the file must not be
    // written; the page is answered null then as well.
    if (copy_.merge(call.args) && file_->writable()) schedule_write();
    reply.resolve(nullptr);
  } catch (const StorageCopyError& e) {
    reply.reject(e.what());
  }
  return true;
}

void StorageService::schedule_write() {
  // The running timer is not restarted: changes at 0, 40 and 90 ms are written at about 100 ms,
  // and a steady stream cannot put the write off for ever.
  if (timer_ && timer_->isActive()) return;  // the write already due takes this change along
  if (!timer_) {
    timer_ = new QTimer(timers_.get());
    timer_->setSingleShot(true);
    timer_->setInterval(kStorageCopyDelayMs);
    QObject::connect(timer_, &QTimer::timeout, timers_.get(), [this] { write_now(); });
  }
  timer_->start();
}

void StorageService::write_now() {
  {
    const std::lock_guard<std::mutex> hold(pending_lock_);
    const bool queued = pending_.has_value();
    // Turned into text here, on the caller's thread, so the writer needs no access to the copy.
    pending_ = copy_.to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (queued) return;  // a write waiting on the thread takes the newest text
  }
  writer_->start([this] {
    std::string text;
    {
      // Held only while the text is taken, not during the save, so a slow disk does not block
      // write_now. With pending_ empty again, the next change queues a new task.
      const std::lock_guard<std::mutex> hold(pending_lock_);
      if (!pending_) return;
      text = std::move(*pending_);
      pending_.reset();
    }
    // An exception must not leave a pool task. The failed text is dropped, but the next write
    // carries the whole copy again.
    try {
      file_->save(text);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%sthe copy of local storage could not be written: %s\n", tagged(log_name_).c_str(), e.what());
    }
  });
}

// Does nothing before initialise, and may be called twice. A write still waiting on the timer is
// brought forward, so the last changes are not lost.
void StorageService::stop() {
  if (!writer_) return;
  if (timer_ && timer_->isActive()) {
    timer_->stop();
    write_now();
  }
  writer_->waitForDone();
}

}  // namespace shell
