#include "shell/asset_scheme.h"

#include <cstdio>

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>

#include "shell/content_types.h"
#include "shell/scopes.h"
#include "shell/shell_context.h"

namespace shell {

std::string media_url_path(const QUrl& url) {
  QByteArray encoded = url.path(QUrl::FullyEncoded).toUtf8();
  if (encoded.startsWith('/')) encoded.remove(0, 1);
  return QByteArray::fromPercentEncoding(encoded).toStdString();
}

AssetCheck check_asset_path(const std::string& path, const PathScope& scope) {
  if (path.find("../") != std::string::npos || path.find("..\\") != std::string::npos)
    return {std::nullopt, "cannot traverse directory, rewrite the path without the use of `../`"};
  const std::filesystem::path file(path);
  if (path.empty() || !file.is_absolute() || !scope.allows(file))
    return {std::nullopt, "asset protocol not configured to allow the path: " + path};
  return {file, {}};
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QByteArray method = job->requestMethod();
  if (method != "GET" && method != "HEAD") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const AssetCheck check = check_asset_path(media_url_path(job->requestUrl()), scope_);
  if (!check.path) {
    std::fprintf(stderr, "%s: %s\n", name_.c_str(), check.refusal.c_str());
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString name = QString::fromStdString(check.path->string());
  if (!QFileInfo(name).isFile()) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* file = new QFile(name);
  if (!file->open(QIODevice::ReadOnly)) {
    delete file;
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  // The engine reads the device on its own thread until the job ends; the job does not own it.
  QObject::connect(job, &QObject::destroyed, file, &QObject::deleteLater);
  // The shell's own table first, so a file has the type it has everywhere in the shell; the system's
  // database for the kinds of media the table does not name.
  static const QMimeDatabase mimes;
  const char* known = content_type_of_name(check.path->filename().string());
  const QByteArray type =
      known ? QByteArray(known) : mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name().toUtf8();
  job->reply(type, file);  // the whole file: ranges are cut by the engine
}

namespace {

class AssetSchemeService final : public Service {
 public:
  void initialise(ShellContext& shell) override {
    QWebEngineProfile* profile = shell.profile();
    if (!profile) return;
    const std::string& scheme = shell.app().platform.media_scheme;
    profile->installUrlSchemeHandler(QByteArray::fromStdString(scheme),
                                     new AssetSchemeHandler(shell.scopes().asset, scheme, profile));
  }
  bool handle(const std::string&, const Invocation&, const Responder&) override { return false; }
};

}  // namespace

std::unique_ptr<Service> make_asset_scheme_service() { return std::make_unique<AssetSchemeService>(); }

}  // namespace shell
