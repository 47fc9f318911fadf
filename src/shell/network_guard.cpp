#include "shell/network_guard.h"

#include <QUrl>
#include <QWebEngineUrlRequestInfo>

namespace shell {

bool request_stays_local(const QUrl& url, const QStringList& own_schemes) {
  const QString scheme = url.scheme().toLower();
  if (own_schemes.contains(scheme, Qt::CaseInsensitive)) return true;
  // In-memory data the page made itself; no request goes anywhere.
  if (scheme == QLatin1String("blob") || scheme == QLatin1String("data")) return true;
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("ws") &&
      scheme != QLatin1String("wss"))
    return false;
  // The engine hands over canonical URLs: the host is lower case, an IPv6 address without its brackets.
  const QString host = url.host(QUrl::FullyDecoded);
  return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

NetworkGuard::NetworkGuard(QStringList own_schemes, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), schemes_(std::move(own_schemes)) {}

void NetworkGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
  if (request_stays_local(info.requestUrl(), schemes_)) return;
  info.block(true);
  refused_.fetch_add(1);
}

}  // namespace shell
