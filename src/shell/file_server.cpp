#include "shell/file_server.h"

#include <cstring>

#include <QBuffer>
#include <QString>
#include <QWebEngineUrlRequestJob>

namespace shell {

namespace {
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
}  // namespace

const char* content_type_for(std::string_view key, std::string_view head) {
  struct Kind {
    const char* suffix;
    const char* type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},          {".htm", "text/html"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"},     {".css", "text/css"},           {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},   {".json", "application/json"},  {".png", "image/png"},
      {".jpg", "image/jpeg"},          {".jpeg", "image/jpeg"},        {".gif", "image/gif"},
      {".webp", "image/webp"},         {".ico", "image/x-icon"},       {".woff2", "font/woff2"},
      {".txt", "text/plain"},          {".task", "application/octet-stream"},
  };
  for (const Kind& kind : kinds)
    if (ends_with(key, kind.suffix)) return kind.type;
  if (head.starts_with("<!doctype html") || head.starts_with("<!DOCTYPE html") || head.starts_with("<html"))
    return "text/html";
  return "application/octet-stream";
}

FileServer::FileServer(const EmbeddedTable& table, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), table_(table) {}

void FileServer::requestStarted(QWebEngineUrlRequestJob* job) {
  const QByteArray method = job->requestMethod();
  if (method != "GET" && method != "HEAD") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QByteArray raw_path = job->requestUrl().path(QUrl::FullyEncoded).toUtf8();
  std::optional<std::string> key = resolve_asset_key(table_, std::string_view(raw_path.constData(), raw_path.size()));
  std::optional<std::vector<std::uint8_t>> bytes;
  if (key) bytes = table_.get(*key);
  if (!bytes) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QByteArray body(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
  bytes.reset();
  if (ends_with(*key, ".html")) {
    // Pages are text: bytes that are not UTF-8 become U+FFFD. No content-security policy is configured, so
    // the page is otherwise served as stored.
    body = QString::fromUtf8(body).toUtf8();
  }
  const char* type = content_type_for(*key, std::string_view(body.constData(), std::min<qsizetype>(body.size(), 64)));
  auto* buffer = new QBuffer(job);
  buffer->setData(body);
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray(type), buffer);
}

}  // namespace shell
