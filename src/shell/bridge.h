#pragma once
// The bridge between the page and the host. An injected script (at document creation, before any page
// script) defines window.<bridge global> (the application names it) with invoke, createChannel and
// mediaUrl, and routes fetch() of the
// host's own schemes through XMLHttpRequest (this engine's fetch refuses custom schemes). Calls travel
// over a QWebChannel as a command name and JSON text; replies and channel messages come back as signals.
//
// A call is admitted only with this run's random key and from the page the shell serves (its own
// origin); then the permission layer decides, and only then does the shell route it. Navigation away
// from that origin and new windows are refused.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "shell/service.h"

namespace shell {

class Window;

// "scheme://host[:port]" of a URL text, the form ShellContext::page_origin() uses; empty when it has none.
std::string origin_of_url(const QString& url);

// Whether a navigation of the page to `url` is let through: the page's own origin only. A frame inside the
// page may also show about: documents and blob: documents the page made itself; the top frame never leaves
// the page's origin, since a document there that is not the page's own has no bridge and shows nothing.
bool navigation_stays_on_page(const QUrl& url, bool main_frame, const std::string& origin);

// The bridge's own check before anything else sees a call: nothing when admitted, else the refusal text.
std::optional<std::string> admit_call(std::string_view key, std::string_view run_key, std::string_view claimed_origin,
                                      std::string_view page_url_origin, std::string_view served_origin);

// What the injected script is made of for a run.
struct BootstrapParts {
  QString key;           // this run's random key
  QString global;        // the page's name for the bridge (window.<global>)
  QString object;        // the bridge's object on the web channel
  QStringList schemes;   // the schemes fetch() must route through XMLHttpRequest ("name:")
  QString media_prefix;  // the media URL form, before the encoded path
};
QString bootstrap_script(const BootstrapParts& parts);

// The object the page talks to through the channel; one per page.
class BridgeEndpoint : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(BridgeEndpoint* self, const QString& key, const QString& origin, int id, const QString& command,
                                     const QString& args)>;
  explicit BridgeEndpoint(Handler handler, QObject* parent = nullptr) : QObject(parent), handler_(std::move(handler)) {}

  Q_INVOKABLE void call(const QString& key, const QString& origin, int id, const QString& command, const QString& args) {
    if (handler_) handler_(this, key, origin, id, command, args);
  }

 signals:
  void replied(int id, bool ok, const QString& json);
  void channelMessage(int channel, const QString& json);

 private:
  Handler handler_;
};

// The channels the pages of a running shell made, reached by window label (ShellContext::channels()).
class PageChannels {
 public:
  void attach(const std::string& window_label, BridgeEndpoint* endpoint);
  // Sends a message to a channel the page of the window `window_label` created; false when that window or
  // its bridge is gone. Safe from any thread (the message is delivered on the event-loop thread).
  bool send(const std::string& window_label, int channel, const nlohmann::json& message) const;
  void clear();

 private:
  mutable std::mutex lock_;
  std::map<std::string, QPointer<BridgeEndpoint>> endpoints_;
};

// The core service that installs the bridge into every window the shell makes.
std::unique_ptr<Service> make_bridge_service();

}  // namespace shell
