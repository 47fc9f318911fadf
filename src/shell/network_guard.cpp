#include "shell/network_guard.h"

#include <QUrl>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInfo>

namespace shell {

namespace {

// Runs in every frame as its document is created. The engine's own constructor and prototype of peer
// connections are confined in place, so that no road to them (the prototype's constructor, the constructor's
// parent, a method called on the prototype) skips the rule. A frame's first, empty document can be reached by
// its parent before that run, so the parent also confines each window it reaches through a frame element; a
// window already confined is left as it is. What a script still reaches in such a window meets the socket
// fence below the engine (socket_fence.h): nothing of it leaves this machine.
constexpr const char* kConfinement = R"JS((function () {
  "use strict";
  var fixed = function (target, name, value) {
    Object.defineProperty(target, name, { value: value, writable: false, configurable: false, enumerable: false });
  };
  var confine = function (w) {
    var Native;
    try { Native = w.RTCPeerConnection; } catch (e) { return; }  // another origin: its own run confines it
    if (typeof Native === "function" && !Native.__confined) {
      var proto = Native.prototype;
      var nativeSet = proto.setConfiguration;
      var bare = function (config) { return Object.assign({}, config, { iceServers: [] }); };
      var Confined = function RTCPeerConnection(config) {
        if (!new.target) throw new w.TypeError("Failed to construct 'RTCPeerConnection': Please use the 'new' operator.");
        return Reflect.construct(Native, [bare(config)], new.target);
      };
      Object.setPrototypeOf(Confined, Object.getPrototypeOf(Native));
      fixed(Confined, "prototype", proto);
      fixed(Confined, "__confined", true);
      if (typeof Native.generateCertificate === "function") fixed(Confined, "generateCertificate", Native.generateCertificate);
      fixed(proto, "constructor", Confined);
      fixed(proto, "setConfiguration", function setConfiguration(config) { return nativeSet.call(this, bare(config)); });
      ["RTCPeerConnection", "webkitRTCPeerConnection"].forEach(function (name) {
        if (name in w) fixed(w, name, Confined);
      });
    }
    ["WebTransport", "showOpenFilePicker", "showSaveFilePicker", "showDirectoryPicker"].forEach(function (name) {
      try { delete w[name]; } catch (e) {}
    });
    if (w.__confinedFrames) return;
    fixed(w, "__confinedFrames", true);
    // No second window: refused at once, and the page runs on.
    try { fixed(w, "open", function open() { return null; }); } catch (e) {}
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
