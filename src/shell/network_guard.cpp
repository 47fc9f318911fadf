#include "shell/network_guard.h"

#include <QUrl>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInfo>

namespace shell {

namespace {

constexpr const char* kConfinement = R"JS((function () {
  "use strict";
  var Native = window.RTCPeerConnection;
  if (typeof Native === "function" && !Native.__confined) {
    var bare = function (config) { return Object.assign({}, config, { iceServers: [] }); };
    var Confined = class RTCPeerConnection extends Native {
      constructor(config) { super(bare(config)); }
      setConfiguration(config) { return super.setConfiguration(bare(config)); }
    };
    Object.defineProperty(Confined, "__confined", { value: true });
    ["RTCPeerConnection", "webkitRTCPeerConnection"].forEach(function (name) {
      if (name in window) Object.defineProperty(window, name, { value: Confined, writable: false, configurable: false });
    });
  }
  ["WebTransport", "showOpenFilePicker", "showSaveFilePicker", "showDirectoryPicker"].forEach(function (name) {
    delete window[name];
  });
})();
)JS";

}  // namespace

void confine_page(QWebEnginePage* page) {
  if (!page) return;
  QWebEngineScript script;
  script.setName(QStringLiteral("shell-confinement"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(true);
  script.setSourceCode(QString::fromLatin1(kConfinement));
  page->scripts().insert(script);
  QObject::connect(page, &QWebEnginePage::fileSystemAccessRequested, page,
                   [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
}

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
