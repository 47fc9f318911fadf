#include "shell/bridge.h"

#include <memory>

#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineNavigationRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "shell/content_types.h"
#include "shell/network_guard.h"
#include "shell/permission_policy.h"
#include "shell/permissions.h"
#include "shell/schemes.h"
#include "shell/shell_context.h"
#include "shell/window.h"

namespace shell {

namespace {

constexpr const char* kRefused = "the host refused a call that did not come from its own page";

// The page's half (bridge_page.js, built into the program). Placeholders: @GLOBAL@, @OBJECT@, @KEY@,
// @SCHEMES@, @MEDIA@, @TYPES@, @QWEBCHANNEL@.
constexpr const char kBootstrap[] =
#include "shell/bridge_page.js.inc"
    ;

QString js_string(const QString& text) {
  // Only the host's own values go in here, but keep them literal anyway.
  QString out;
  for (QChar c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n' || c == '\r' || c == '<') out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    else out += c;
  }
  return out;
}

// The shell's content types as the page's fetch guesses them: {"png": "image/png", …}.
QString types_object() {
  QStringList pairs;
  for (const ContentType& entry : content_type_table())
    pairs << QStringLiteral("\"%1\": \"%2\"").arg(js_string(QString::fromLatin1(entry.extension)),
                                                  js_string(QString::fromLatin1(entry.type)));
  return '{' + pairs.join(QStringLiteral(", ")) + '}';
}

QString qwebchannel_source() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

QString random_key() {
  quint32 words[8];
  QRandomGenerator::system()->fillRange(words);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
}

bool same_text(std::string_view a, std::string_view b) {
  // Length-independent of where the first difference lies.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

class BridgeService final : public Service {
 public:
  void initialise(ShellContext& shell) override {
    shell_ = &shell;
    key_ = random_key();
    if (shell.app().permissions) permissions_ = *shell.app().permissions;
    acl_ = std::make_unique<Acl>(permissions_);
    shell.on_window_created([this](Window& window) { attach(window); });
  }
  bool handle(const std::string&, const Invocation&, const Responder&) override { return false; }
  void stop() override {
    if (shell_) shell_->channels().clear();
  }

 private:
  // Refuses every navigation that leaves the page's origin. Some never ask (an about: or blob: document in the
  // window's own frame commits without a navigation request in this engine): when the window's document has
  // left the origin all the same, the page's last address on it is loaded again, so the window never stays
  // on a document without the bridge.
  static void keep_page_on_origin(QWebEnginePage* page, const std::string& origin) {
    QObject::connect(page, &QWebEnginePage::navigationRequested, page, [origin](QWebEngineNavigationRequest& request) {
      navigation_stays_on_page(request.url(), request.isMainFrame(), origin) ? request.accept() : request.reject();
    });
    auto last = std::make_shared<QUrl>();
    QObject::connect(page, &QWebEnginePage::urlChanged, page, [page, origin, last](const QUrl& url) {
      if (navigation_stays_on_page(url, true, origin)) {
        *last = url;
        return;
      }
      if (url.isEmpty() || last->isEmpty()) return;  // not yet on the page: its first load is under way
      const QUrl back = *last;
      QTimer::singleShot(0, page, [page, back] { page->load(back); });
    });
  }

  void attach(Window& window) {
    QWebEnginePage* page = window.page();
    if (!page) return;
    const std::string origin = shell_->page_origin();
    const PlatformSettings& names = shell_->app().platform;
    const QString page_scheme = QString::fromStdString(names.page_scheme);
    const QString media_scheme = QString::fromStdString(names.media_scheme);
    BootstrapParts parts;
    parts.key = key_;
    parts.global = QString::fromStdString(names.bridge_global);
    parts.object = QString::fromStdString(names.bridge_object);
    parts.schemes = QStringList{page_scheme + ':', media_scheme + ':'};
    parts.media_prefix = media_scheme + QStringLiteral("://") + QLatin1String(kPageHost) + '/';

    QWebEngineScript script;
    script.setName(QStringLiteral("shell-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(bootstrap_script(parts));
    page->scripts().insert(script);
    install_permission_policy(page, window.label(), CapturePolicy{origin, permissions_.media_capture});
    confine_page(page);

    QPointer<Window> self(&window);
    auto* endpoint = new BridgeEndpoint(
        [this, self](BridgeEndpoint* me, const QString& key, const QString& claimed, int id, const QString& command,
                     const QString& args) { on_call(self, QPointer<BridgeEndpoint>(me), key, claimed, id, command, args); },
        page);
    auto* channel = new QWebChannel(page);
    channel->registerObject(parts.object, endpoint);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    shell_->channels().attach(window.label(), endpoint);

    keep_page_on_origin(page, origin);
    refuse_new_windows(page);
  }

  // The page has no second window. window.open() answers null in the page's own script (confine_page), and
  // a call that reaches the engine without the user's click is refused by the engine at once. With a click
  // (a link or form with target="_blank") the engine makes the window before anyone is asked, and the page's
  // scripts stand still until that window has loaded: a window left alone, or dropped at once, holds the
  // page for good. So it is taken into a page that is never shown, loads nothing (every navigation of it is
  // refused) and is dropped once its load has ended.
  static void refuse_new_windows(QWebEnginePage* page) {
    page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    QObject::connect(page, &QWebEnginePage::newWindowRequested, page, [page](QWebEngineNewWindowRequest& request) {
      auto* ending = new QWebEnginePage(page->profile(), page);
      QObject::connect(ending, &QWebEnginePage::navigationRequested, ending,
                       [](QWebEngineNavigationRequest& navigation) { navigation.reject(); });
      QObject::connect(ending, &QWebEnginePage::loadFinished, ending, [ending](bool) { ending->deleteLater(); });
      request.openIn(ending);
    });
  }

  void on_call(const QPointer<Window>& window, const QPointer<BridgeEndpoint>& endpoint, const QString& key,
               const QString& claimed, int id, const QString& command, const QString& args) {
    if (!window || !endpoint) return;
    auto answer = [endpoint, id](bool ok, const nlohmann::json& value) {
      const QString json = QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      auto emit_reply = [endpoint, id, ok, json] {
        if (endpoint) emit endpoint->replied(id, ok, json);
      };
      if (endpoint && QThread::currentThread() == endpoint->thread()) emit_reply();
      else if (endpoint) QMetaObject::invokeMethod(endpoint.data(), emit_reply, Qt::QueuedConnection);
    };
    Responder reply(answer);
    const std::string served = shell_->page_origin();
    const std::string page_origin = origin_of_url(window->page() ? window->page()->url().toString() : QString());
    if (auto refused = admit_call(key.toStdString(), key_.toStdString(), claimed.toStdString(), page_origin, served)) {
      reply.reject(*refused);
      return;
    }
    Invocation call;
    call.command = command.toStdString();
    call.window_label = window->label();
    call.origin = page_origin;
    call.window = window.data();
    call.args = nlohmann::json::parse(args.toStdString(), nullptr, false);
    if (call.args.is_discarded()) {
      reply.reject("the arguments of command " + call.command + " are not JSON");
      return;
    }
    if (auto refused = acl_->check(call.command, page_origin == served ? PageKind::Local : PageKind::Remote,
                                   call.window_label)) {
      reply.reject(*refused);
      return;
    }
    try {
      shell_->route(call, reply);
    } catch (const std::exception& e) {
      reply.reject(e.what());
    }
  }

  ShellContext* shell_ = nullptr;
  QString key_;
  PermissionData permissions_;
  std::unique_ptr<Acl> acl_;
};

}  // namespace

std::string origin_of_url(const QString& text) {
  const QUrl url(text);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return {};
  std::string origin = url.scheme().toStdString() + "://" + url.host().toStdString();
  if (url.port() >= 0) origin += ":" + std::to_string(url.port());
  return origin;
}

bool navigation_stays_on_page(const QUrl& url, bool main_frame, const std::string& origin) {
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("about") || scheme == QLatin1String("blob")) {
    if (main_frame) return false;
    // A blob: address carries the origin that made it.
    return scheme == QLatin1String("about") || origin_of_url(url.path()) == origin;
  }
  return origin_of_url(url.toString()) == origin;
}

std::optional<std::string> admit_call(std::string_view key, std::string_view run_key, std::string_view claimed_origin,
                                      std::string_view page_url_origin, std::string_view served_origin) {
  if (run_key.empty() || !same_text(key, run_key)) return std::string(kRefused);
  if (served_origin.empty() || page_url_origin != served_origin || claimed_origin != served_origin)
    return std::string(kRefused);
  return std::nullopt;
}

QString bootstrap_script(const BootstrapParts& parts) {
  QString list = QStringLiteral("[");
  for (int i = 0; i < parts.schemes.size(); ++i)
    list += (i ? QStringLiteral(",\"") : QStringLiteral("\"")) + js_string(parts.schemes[i]) + '"';
  list += ']';
  QString source = QString::fromUtf8(kBootstrap);
  source.replace(QStringLiteral("@GLOBAL@"), js_string(parts.global));
  source.replace(QStringLiteral("@OBJECT@"), js_string(parts.object));
  source.replace(QStringLiteral("@KEY@"), js_string(parts.key));
  source.replace(QStringLiteral("@SCHEMES@"), list);
  source.replace(QStringLiteral("@MEDIA@"), js_string(parts.media_prefix));
  source.replace(QStringLiteral("@TYPES@"), types_object());
  source.replace(QStringLiteral("@QWEBCHANNEL@"), qwebchannel_source());
  return source;
}

void PageChannels::attach(const std::string& window_label, BridgeEndpoint* endpoint) {
  std::lock_guard guard(lock_);
  endpoints_[window_label] = endpoint;
}

void PageChannels::clear() {
  std::lock_guard guard(lock_);
  endpoints_.clear();
}

bool PageChannels::send(const std::string& window_label, int channel, const nlohmann::json& message) const {
  QPointer<BridgeEndpoint> endpoint;
  {
    std::lock_guard guard(lock_);
    auto it = endpoints_.find(window_label);
    if (it == endpoints_.end()) return false;
    endpoint = it->second;
  }
  if (!endpoint) return false;
  const QString json = QString::fromStdString(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  QMetaObject::invokeMethod(
      endpoint.data(), [endpoint, channel, json] { if (endpoint) emit endpoint->channelMessage(channel, json); },
      QThread::currentThread() == endpoint->thread() ? Qt::DirectConnection : Qt::QueuedConnection);
  return true;
}

std::unique_ptr<Service> make_bridge_service() { return std::make_unique<BridgeService>(); }

}  // namespace shell
