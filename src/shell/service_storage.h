#pragma once
// The "storage" service: keeps the host's copy of the page's local-storage keys (shell/storage_copy.h).
// "storage.keep" merges a batch of changes and answers null at once; the copy's file is replaced a moment
// later on a thread of its own, so a burst of changes costs one write. Every window's page gets, before any
// of its scripts, the script that puts back what the engine lost and hands on every later change.
#include <QObject>
#include <QPointer>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/service.h"
#include "shell/storage_copy.h"

class QThreadPool;
class QTimer;

namespace shell {

// The local-storage key under which the page stores the number of its last change (never a page key).
inline constexpr const char* kStorageMark = "zentu-host.kept";
// How long after a change the copy's file is replaced: changes that come together share one write.
inline constexpr int kStorageCopyDelayMs = 100;

// The copy's file: read once at start, replaced whole (temporary file beside it, flushed, renamed).
class StorageCopyFile {
 public:
  StorageCopyFile(std::filesystem::path path, std::string temp_prefix);
  // What the file holds; an empty copy when there is none. A file that is no copy at all is moved aside
  // (`<name>.damaged`, then `.damaged-2`, …) and one that cannot be read is left alone: either way the copy
  // starts empty, it is said on stderr, and a file that could not be read is never written over.
  StorageCopy load(const std::string& log_name);
  // False after a load that found a file it could neither read nor move aside: nothing may replace it.
  bool writable() const { return writable_; }
  // Replaces the file with `text`; throws FsError.
  void save(const std::string& text) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string temp_prefix_;
  bool writable_ = true;
};

// The injected script of a page: the copy as it stood at start, and the names it uses.
std::string storage_page_script(const StorageCopy& copy, const std::string& bridge_global);

class StorageService final : public Service {
 public:
  StorageService();
  ~StorageService() override;
  void initialise(ShellContext& shell) override;
  bool handle(const std::string& command, const Invocation& call, const Responder& reply) override;
  void stop() override;

 private:
  void schedule_write();
  void write_now();

  std::unique_ptr<StorageCopyFile> file_;
  StorageCopy copy_;
  std::string start_script_;
  std::string log_name_;
  std::unique_ptr<QThreadPool> writer_;
  std::unique_ptr<QObject> timers_;  // parent of the delay timer, on the event-loop thread
  QPointer<QTimer> timer_;
  std::mutex pending_lock_;
  std::optional<std::string> pending_;  // the newest text not yet handed to a write
};

}  // namespace shell
