#include "shell/schemes.h"

#include <QWebEngineUrlScheme>

namespace shell {

void register_schemes(const PlatformSettings& platform) {
  // The engine reads the registrations once, when it starts; a second set would be ignored anyway.
  static bool done = false;
  if (done) return;
  done = true;
  for (const std::string& name : {platform.page_scheme, platform.media_scheme}) {
    QWebEngineUrlScheme scheme(QByteArray::fromStdString(name));
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // No LocalAccessAllowed: that flag would let the page load file:// URLs past every scope.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
}

}  // namespace shell
