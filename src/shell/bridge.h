#pragma once
// The bridge between the page and the host. An injected script (at document creation, before any page
// script) defines window.__zentuHost with invoke, createChannel and mediaUrl, and routes fetch() of the
// host's own schemes through XMLHttpRequest (this engine's fetch refuses custom schemes). Calls travel
// over a QWebChannel as a command name and JSON text; replies and channel messages come back as signals.
//
// A call is admitted only with this run's random key and from the page the shell serves (its own
// origin); then the permission layer decides, and only then does the shell route it. Navigation away
// from that origin and new windows are refused.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include "shell/service.h"

namespace shell {

class Window;

inline constexpr const char* kBridgeObjectName = "zentuBridge";

// "scheme://host[:port]" of a URL text, the form ShellContext::page_origin() uses; empty when it has none.
std::string origin_of_url(const QString& url);

// The bridge's own check before anything else sees a call: nothing when admitted, else the refusal text.
std::optional<std::string> admit_call(std::string_view key, std::string_view run_key, std::string_view claimed_origin,
                                      std::string_view page_url_origin, std::string_view served_origin);

// The injected script for a run: key, served origin, the schemes fetch() must route, the media URL prefix.
QString bootstrap_script(const QString& key, const QString& origin, const QStringList& schemes, const QString& media_prefix);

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

// Sends a message to a channel the page of the window `window_label` created; false when that window or its
// bridge is gone. Safe from any thread (the message is delivered on the event-loop thread).
bool send_channel_message(const std::string& window_label, int channel, const nlohmann::json& message);

// The core service that installs the bridge (and the window chrome) into every window the shell makes.
std::unique_ptr<Service> make_bridge_service();

}  // namespace shell
