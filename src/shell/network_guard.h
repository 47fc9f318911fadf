#pragma once
// Keeps the page on this machine. Every request of the shell's profile (documents, scripts, fetch, XHR,
// pictures, media, WebSocket, from the page and from its workers) passes only to the application's own
// schemes, the page's in-memory data (blob:, data:) and the loopback addresses 127.0.0.1, localhost and
// [::1]. Everything else, file:// included, is refused and counted; the count is reported once, when the
// shell ends, never per request.
#include <atomic>
#include <cstdint>

#include <QStringList>
#include <QWebEngineUrlRequestInterceptor>

class QUrl;
class QWebEnginePage;

namespace shell {

// The page's roads that no request guard sees, closed in every frame of `page` as documents are created:
// peer connections get no discovery or relay servers whatever the page asks for (the media of a peer
// connection then flow only between candidates the two ends name themselves), window.open() answers null,
// and WebTransport and the file system access pickers are gone (the engine's switches remove them too; this holds should a user's
// own switch replace those). A request of the engine for file access by a handle is refused.
void confine_page(QWebEnginePage* page);

// Whether a request for `url` may leave the engine; `own_schemes` are the application's page and media schemes.
bool request_stays_local(const QUrl& url, const QStringList& own_schemes);

class NetworkGuard final : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  NetworkGuard(QStringList own_schemes, QObject* parent);
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
  std::uint64_t refused() const { return refused_.load(); }

 private:
  QStringList schemes_;
  std::atomic<std::uint64_t> refused_{0};
};

}  // namespace shell
