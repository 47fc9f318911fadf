#include "shell/schemes.h"

#include <QWebEngineUrlScheme>

namespace shell {

void register_schemes() {
  static const bool done = [] {
    for (const char* name : {kPageScheme, kMediaScheme}) {
      QWebEngineUrlScheme scheme(name);
      scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
      // Secure so the page is a secure context (camera and microphone capture need one).
      scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                      QWebEngineUrlScheme::CorsEnabled);
      QWebEngineUrlScheme::registerScheme(scheme);
    }
    return true;
  }();
  (void)done;
}

}  // namespace shell
