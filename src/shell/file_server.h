#pragma once
// Serves the page's origin (<page scheme>://localhost/…) from the embedded file table. Each request unpacks its file
// anew, straight into pages of its own that go back to the system when the request ends; the engine reads
// the whole file from there, and answers byte ranges itself. Big files are unpacked on a pool thread.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QIODevice>
#include <QThreadPool>
#include <QWebEngineUrlSchemeHandler>

#include "shell/embedded_files.h"

namespace shell {

// The content type of a served file, by its name (and, for an unknown name, a look at its first bytes).
const char* content_type_for(std::string_view key, std::string_view head = {});

// One embedded file unpacked for one request. Its bytes live in an anonymous mapping rather than on the
// heap: a buffer of many megabytes freed on the heap tends to stay with the allocator, a mapping is
// returned whole when the device goes. Read-only and random-access.
class UnpackedFile : public QIODevice {
  Q_OBJECT
 public:
  // The unpacked file, open for reading; nothing when the stream is corrupt or no pages can be had.
  static std::unique_ptr<UnpackedFile> unpack(const EmbeddedEntry& entry);
  ~UnpackedFile() override;

  bool isSequential() const override { return false; }
  qint64 size() const override { return static_cast<qint64>(size_); }
  std::string_view bytes() const { return {static_cast<const char*>(pages_), size_}; }

 protected:
  qint64 readData(char* data, qint64 max_size) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  UnpackedFile(void* pages, std::size_t size);
  void* pages_;
  std::size_t size_;
};

// What the server answers for a request path: the key found, its content type and the file's bytes.
struct ServedFile {
  std::string key;
  const char* type;
  std::unique_ptr<QIODevice> body;
};
std::optional<ServedFile> serve_embedded(const EmbeddedTable& table, std::string_view request_path);

class FileServer : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  // `table` must outlive the server.
  explicit FileServer(const EmbeddedTable& table, QObject* parent = nullptr);
  // Waits for files still being unpacked; their replies are dropped with the server.
  ~FileServer() override;
  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // Files from this size up are unpacked away from the thread that serves requests.
  static constexpr std::size_t kUnpackAsideFrom = 256 * 1024;

 private:
  // Replies with the served file, or fails the request when there is none.
  static void answer(QWebEngineUrlRequestJob* job, ServedFile* served);
  const EmbeddedTable& table_;
  QThreadPool unpacking_;
};

}  // namespace shell
