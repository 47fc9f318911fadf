// The media URL path: URL -> file path (media_url_path), then the asset scope's decision (check_asset_path),
// over a real folder:
//   <root>/app/assets/{a.png, sub/b.webm, escape -> ../../outside}, <root>/app/bindings.json,
//   <root>/outside/secret.txt
// Whatever is admitted and opens as a file must be, once every link is followed, a file below assets/.
// A path written the way the page writes it (mediaUrl: encodeURIComponent of the absolute path) must come
// back unchanged, whatever characters the name holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <QFileInfo>
#include <QMimeDatabase>
#include <QString>
#include <QUrl>

#include "shell/asset_scheme.h"
#include "shell/scopes.h"

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = "/tmp/zentu-fuzz/media";
const fs::path kApp = kRoot / "app";
shell::PathScope* scope = nullptr;
QString assets_canonical;

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "fuzz_asset_url: %s\n", what.c_str());
  std::abort();
}

void make_folder() {
  std::error_code ec;
  fs::remove_all(kRoot, ec);
  fs::create_directories(kApp / "assets" / "sub");
  fs::create_directories(kRoot / "outside");
  std::ofstream(kApp / "assets" / "a.png") << "png";
  std::ofstream(kApp / "assets" / "sub" / "b.webm") << "webm";
  std::ofstream(kApp / "bindings.json") << "[]";
  std::ofstream(kRoot / "outside" / "secret.txt") << "secret";
  fs::create_directory_symlink("../../outside", kApp / "assets" / "escape");
}

bool valid_utf8_without_nul(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return false;
  const QString text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  const QByteArray back = text.toUtf8();
  return std::string_view(back.constData(), static_cast<std::size_t>(back.size())) == s;
}

// What the scheme handler does with an admitted path, short of answering the engine.
void check_admitted(const shell::AssetCheck& check, const std::string& path) {
  if (!check.path) {
    if (check.refusal.empty()) fault("a refusal without a reason");
    return;
  }
  if (path.find("../") != std::string::npos) fault("admitted a path with ../");
  const QString name = QString::fromStdString(check.path->string());
  const QFileInfo info(name);
  if (!info.isFile()) return;
  const QString real = info.canonicalFilePath();
  if (!real.startsWith(assets_canonical + '/')) fault("admitted a file outside assets/: " + real.toStdString());
  static const QMimeDatabase mimes;
  (void)mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_folder();
  scope = new shell::PathScope(kApp, {"$APPDATA/assets/**", "$APPDATA/assets/*"});
  assets_canonical = QString::fromStdString(fs::canonical(kApp / "assets").string());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);

  // 1. The input as the rest of a media URL, as the engine would hand it over.
  const QUrl url(QStringLiteral("zentu-media://localhost/") + QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
  const std::string from_url = shell::media_url_path(url);
  check_admitted(shell::check_asset_path(from_url, *scope), from_url);

  // 2. The input as the decoded path itself.
  check_admitted(shell::check_asset_path(raw, *scope), raw);

  // 3. The input as a file name the page turns into a media URL: it must come back as it went in.
  if (valid_utf8_without_nul(raw)) {
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(raw), "!'()*");
    const QUrl page_url(QStringLiteral("zentu-media://localhost/") + QString::fromLatin1(encoded));
    if (page_url.isValid() && shell::media_url_path(page_url) != raw)
      fault("mediaUrl(path) did not come back as the same path");
  }
  return 0;
}
