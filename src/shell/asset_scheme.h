#pragma once
// The media URL scheme ("<media scheme>://localhost/" + the percent-encoded absolute path, encoded as one piece):
// serves a file within the asset scope. The whole file goes to the engine, which answers byte ranges
// itself. A refused request fails as denied: this engine lets a scheme handler set neither a status code
// nor headers (so no 403 and no Access-Control-Allow-Origin; no CORS check runs between custom schemes).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QWebEngineUrlSchemeHandler>

#include "shell/service.h"

class QUrl;

namespace shell {

class PathScope;

struct AssetCheck {
  std::optional<std::filesystem::path> path;  // the file to serve, when admitted
  std::string refusal;                        // why not, otherwise
};

// The file path a media URL names (its path, less the leading "/", percent-decoded).
std::string media_url_path(const QUrl& url);
// Decides a request for `path`: refused with "../", refused outside the scope, else admitted.
AssetCheck check_asset_path(const std::string& path, const PathScope& scope);

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  // `name` starts the line that reports a refusal on stderr (the scheme's own name).
  AssetSchemeHandler(const PathScope& scope, std::string name, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), scope_(scope), name_(std::move(name)) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const PathScope& scope_;
  std::string name_;
};

// The core service that installs the handler on the shell's profile.
std::unique_ptr<Service> make_asset_scheme_service();

}  // namespace shell
