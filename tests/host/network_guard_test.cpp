// What the page may reach: its own schemes, its in-memory data and the loopback addresses; nothing else.
#include <gtest/gtest.h>

#include <QUrl>

#include "shell/network_guard.h"

namespace {

TEST(NetworkGuard, AdmitsOnlyTheOwnSchemesInMemoryDataAndLoopback) {
  // Schemes are given without a colon and compared whole: "zentu-other" shares a prefix with the
  // first and is still refused.
  const QStringList own{"zentu", "zentu-media"};
  struct Case {
    const char* url;
    bool stays;
  };
  const Case cases[] = {
      {"zentu://localhost/index.html", true},
      {"zentu-media://localhost/%2Fhome%2Fa%2Fassets%2Fx.png", true},
      {"blob:zentu://localhost/5b1c0c3e-9f7a-4a59-b1d2-6c1d2f0e3a11", true},
      {"data:text/plain,hello", true},
      {"ws://127.0.0.1:5175/ws", true},
      {"http://127.0.0.1:5173/src/main.tsx", true},
      {"http://localhost:5175/media/a.png", true},
      {"https://LOCALHOST/", true},
      {"wss://[::1]:5175/ws", true},
      // Beyond this machine, or past the scopes.
      {"https://odml.pa.googleapis.com/v1/log", false},
      {"http://example.com/", false},
      {"ws://outside.example:5175/ws", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://localhost.example/", false},
      {"http://127.0.0.1@outside.example/", false},
      {"http://127.0.0.2/", false},
      {"http://[::2]/", false},
      {"http://10.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"ftp://127.0.0.1/", false},
      {"qrc:/qtwebchannel/qwebchannel.js", false},
      {"zentu-other://localhost/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::request_stays_local(QUrl(c.url), own), c.stays) << c.url;
}

}  // namespace
