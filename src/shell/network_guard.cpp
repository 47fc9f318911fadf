#include "shell/network_guard.h"

#include <QUrl>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInfo>

namespace shell {

namespace {

// Runs in every frame as its document is created. A frame's first, empty document can be reached by its
// parent before that run, so the parent also confines each window it reaches through a frame element or
// window.open; a window already confined is left as it is.
constexpr const char* kConfinement = R"JS((function () {
  "use strict";
  var confine = function (w) {
    var Native;
    try { Native = w.RTCPeerConnection; } catch (e) { return; }  // another origin: its own run confines it
    if (typeof Native === "function" && !Native.__confined) {
      var bare = function (config) { return Object.assign({}, config, { iceServers: [] }); };
      var Confined = class RTCPeerConnection extends Native {
        constructor(config) { super(bare(config)); }
        setConfiguration(config) { return super.setConfiguration(bare(config)); }
      };
      Object.defineProperty(Confined, "__confined", { value: true });
      ["RTCPeerConnection", "webkitRTCPeerConnection"].forEach(function (name) {
        if (name in w) Object.defineProperty(w, name, { value: Confined, writable: false, configurable: false });
      });
    }
    ["WebTransport", "showOpenFilePicker", "showSaveFilePicker", "showDirectoryPicker"].forEach(function (name) {
      try { delete w[name]; } catch (e) {}
    });
    if (w.__confinedFrames) return;
    Object.defineProperty(w, "__confinedFrames", { value: true });
    ["HTMLIFrameElement", "HTMLFrameElement", "HTMLObjectElement"].forEach(function (kind) {
      var proto = w[kind] && w[kind].prototype;
      if (!proto) return;
      ["contentWindow", "contentDocument"].forEach(function (prop) {
        var d = Object.getOwnPropertyDescriptor(proto, prop);
        if (!d || !d.get) return;
        var get = d.get;
        Object.defineProperty(proto, prop, { configurable: false, enumerable: d.enumerable, get: function () {
          var value = get.call(this);
          var child = value && prop === "contentDocument" ? value.defaultView : value;
          if (child) confine(child);
          return value;
        } });
      });
    });
    var open = w.open;
    if (typeof open === "function") {
      Object.defineProperty(w, "open", { writable: false, configurable: false, value: function () {
        var child = open.apply(this, arguments);
        if (child) confine(child);
        return child;
      } });
    }
  };
  confine(window);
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
