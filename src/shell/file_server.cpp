#include "shell/file_server.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <QBuffer>
#include <QByteArrayView>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QString>
#include <QWebEngineUrlRequestJob>

#include "shell/content_types.h"

namespace shell {

namespace {
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A stored stream is needed again only by the next request for its file, so once it is unpacked its pages
// go back to the system (for the executable's own table: read again from the file when next needed). Only
// pages wholly inside the stream; advice the system cannot follow changes nothing.
void release_stream_pages(const EmbeddedEntry& entry) {
#ifdef MADV_PAGEOUT
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(entry.data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(entry.data) + entry.size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_PAGEOUT);
#else
  (void)entry;
#endif
}
}  // namespace

const char* content_type_for(std::string_view key, std::string_view head) {
  if (const char* type = content_type_of_name(key)) return type;
  if (head.starts_with("<!doctype html") || head.starts_with("<!DOCTYPE html") || head.starts_with("<html"))
    return "text/html";
  return "application/octet-stream";
}

UnpackedFile::UnpackedFile(void* pages, std::size_t size) : pages_(pages), size_(size) {}

UnpackedFile::~UnpackedFile() {
  if (pages_) munmap(pages_, size_);
}

std::unique_ptr<UnpackedFile> UnpackedFile::unpack(const EmbeddedEntry& entry) {
  void* pages = nullptr;
  if (entry.unpacked_size > 0) {
    // Populated at once: one call instead of a fault for every page the unpacking touches.
    pages = mmap(nullptr, entry.unpacked_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (pages == MAP_FAILED) return nullptr;
  }
  std::unique_ptr<UnpackedFile> file(new UnpackedFile(pages, entry.unpacked_size));
  if (!EmbeddedTable::unpack(entry, static_cast<std::uint8_t*>(pages))) return nullptr;
  // Nothing writes to the file after this; a stray write would fault rather than change what is served.
  if (pages) mprotect(pages, entry.unpacked_size, PROT_READ);
  // Unbuffered: the engine's reads copy straight from the pages, with no buffer of the device's own between.
  file->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  return file;
}

qint64 UnpackedFile::readData(char* data, qint64 max_size) {
  const qint64 at = pos();
  const qint64 n = std::clamp<qint64>(static_cast<qint64>(size_) - at, 0, max_size);
  if (n > 0) std::memcpy(data, static_cast<const char*>(pages_) + at, static_cast<std::size_t>(n));
  return n;
}

std::optional<ServedFile> serve_embedded(const EmbeddedTable& table, std::string_view request_path) {
  std::optional<std::string> key = resolve_asset_key(table, request_path);
  const EmbeddedEntry* entry = key ? table.find(*key) : nullptr;
  if (!entry) return std::nullopt;
  std::unique_ptr<UnpackedFile> file = UnpackedFile::unpack(*entry);
  if (!file) return std::nullopt;
  release_stream_pages(*entry);
  const std::string_view bytes = file->bytes();
  const char* type = content_type_for(*key, bytes.substr(0, 64));
  if (ends_with(*key, ".html") && !QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8()) {
    // Pages are text: bytes that are not UTF-8 become U+FFFD. No content-security policy is configured, so
    // the page is otherwise served as stored.
    auto text = std::make_unique<QBuffer>();
    text->setData(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8());
    text->open(QIODevice::ReadOnly);
    return ServedFile{std::move(*key), type, std::move(text)};
  }
  return ServedFile{std::move(*key), type, std::move(file)};
}

FileServer::FileServer(const EmbeddedTable& table, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), table_(table) {
  // The page asks for the runtime and both models at about the same time.
  unpacking_.setMaxThreadCount(3);
}

FileServer::~FileServer() { unpacking_.waitForDone(); }

void FileServer::requestStarted(QWebEngineUrlRequestJob* job) {
  const QByteArray method = job->requestMethod();
  if (method != "GET" && method != "HEAD") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  std::string path = job->requestUrl().path(QUrl::FullyEncoded).toStdString();
  std::optional<std::string> key = resolve_asset_key(table_, path);
  const EmbeddedEntry* entry = key ? table_.find(*key) : nullptr;
  if (entry && entry->unpacked_size >= kUnpackAsideFrom) {
    // A big file (the runtime, a model) is unpacked on a pool thread: on this thread it would hold up the
    // window and the bridge's replies for tens to hundreds of milliseconds while the page starts.
    QPointer<QWebEngineUrlRequestJob> pending(job);
    unpacking_.start([this, pending, path = std::move(path), target = thread()] {
      std::shared_ptr<ServedFile> served;
      if (auto found = serve_embedded(table_, path)) {
        found->body->moveToThread(target);
        served = std::make_shared<ServedFile>(std::move(*found));
      }
      QMetaObject::invokeMethod(this, [pending, served] {
        if (pending) answer(pending, served.get());
      }, Qt::QueuedConnection);
    });
    return;
  }
  std::optional<ServedFile> served = serve_embedded(table_, path);
  answer(job, served ? &*served : nullptr);
}

void FileServer::answer(QWebEngineUrlRequestJob* job, ServedFile* served) {
  if (!served) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The job owns the device: it goes, with its pages, when the engine has read it and the request ends.
  QIODevice* body = served->body.release();
  body->setParent(job);
  job->reply(QByteArray(served->type), body);
}

}  // namespace shell
