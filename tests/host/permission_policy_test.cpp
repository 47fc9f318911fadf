#include <gtest/gtest.h>

#include <string>

#include <QUrl>
#include <QWebEnginePage>

#include "host/grants.h"
#include "shell/permission_policy.h"

namespace {

using Feature = QWebEnginePage::Feature;
using shell::PermissionAnswer;

// The application's own grants, with the page's origin as the shell serves it.
shell::CapturePolicy app_policy(const std::string& local_origin = "zentu://localhost") {
  return shell::CapturePolicy{local_origin, host::make_permission_data()->media_capture};
}

struct Case {
  Feature feature;
  const char* origin;
  const char* window;
  PermissionAnswer answer;
};

constexpr auto Grant = PermissionAnswer::Grant;
constexpr auto Deny = PermissionAnswer::Deny;

}  // namespace

TEST(PermissionPolicy, GrantsOnlyCameraAndMicrophoneToThePagesOwnOriginInMain) {
  const Case cases[] = {
      // the page's own request, in every form the engine may name it
      {Feature::MediaAudioVideoCapture, "zentu://localhost", "main", Grant},
      {Feature::MediaVideoCapture, "zentu://localhost/", "main", Grant},
      {Feature::MediaAudioCapture, "zentu://localhost/index.html", "main", Grant},
      {Feature::MediaAudioVideoCapture, "ZENTU://LocalHost", "main", Grant},
      // every other feature, even from the page itself
      {Feature::DesktopVideoCapture, "zentu://localhost", "main", Deny},
      {Feature::DesktopAudioVideoCapture, "zentu://localhost", "main", Deny},
      {Feature::Geolocation, "zentu://localhost", "main", Deny},
      {Feature::Notifications, "zentu://localhost", "main", Deny},
      {Feature::MouseLock, "zentu://localhost", "main", Deny},
      {static_cast<Feature>(42), "zentu://localhost", "main", Deny},  // a feature a later engine adds
      // any other window
      {Feature::MediaAudioVideoCapture, "zentu://localhost", "settings", Deny},
      {Feature::MediaVideoCapture, "zentu://localhost", "", Deny},
      {Feature::MediaAudioCapture, "zentu://localhost", "main2", Deny},
      {Feature::MediaAudioVideoCapture, "zentu://localhost", "Main", Deny},
      // any other origin
      {Feature::MediaAudioVideoCapture, "zentu://elsewhere", "main", Deny},
      {Feature::MediaAudioVideoCapture, "zentu://localhost:8080", "main", Deny},
      {Feature::MediaVideoCapture, "zentu-media://localhost", "main", Deny},
      {Feature::MediaAudioVideoCapture, "https://example.com", "main", Deny},
      {Feature::MediaAudioCapture, "http://127.0.0.1:5175", "main", Deny},
      {Feature::MediaAudioVideoCapture, "http://localhost", "main", Deny},
      {Feature::MediaAudioVideoCapture, "file:///", "main", Deny},
      {Feature::MediaAudioVideoCapture, "data:text/html,x", "main", Deny},
      {Feature::MediaAudioVideoCapture, "null", "main", Deny},
      {Feature::MediaAudioVideoCapture, "", "main", Deny},
      // neither
      {Feature::Geolocation, "https://example.com", "other", Deny},
  };
  const shell::CapturePolicy policy = app_policy();
  for (const Case& c : cases) {
    EXPECT_EQ(shell::decide_permission(c.feature, QUrl(QString::fromLatin1(c.origin)), c.window, policy), c.answer)
        << "feature " << static_cast<int>(c.feature) << ", origin \"" << c.origin << "\", window \"" << c.window << "\"";
  }
}

TEST(PermissionPolicy, FollowsThePagesOriginWhereverItIsServedFrom) {
  // A development build serves the page from its development server: that origin, port included, is local.
  const shell::CapturePolicy dev = app_policy("http://127.0.0.1:5173");
  const Case cases[] = {
      {Feature::MediaAudioVideoCapture, "http://127.0.0.1:5173", "main", Grant},
      {Feature::MediaAudioVideoCapture, "http://127.0.0.1:5174", "main", Deny},
      {Feature::MediaAudioVideoCapture, "https://127.0.0.1:5173", "main", Deny},
      {Feature::MediaAudioVideoCapture, "zentu://localhost", "main", Deny},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::decide_permission(c.feature, QUrl(QString::fromLatin1(c.origin)), c.window, dev), c.answer) << c.origin;
}

TEST(PermissionPolicy, GrantsNothingWithoutAnEntryAndAsTheEntriesSay) {
  const QUrl own(QStringLiteral("zentu://localhost"));
  const QUrl other(QStringLiteral("https://example.com"));
  // No grants at all (a context without permission data): every request is refused.
  EXPECT_EQ(shell::decide_permission(Feature::MediaAudioVideoCapture, own, "main", {"zentu://localhost", {}}), Deny);
  // Patterns are globs on the label; a remote entry admits other origins only, never an origin without a host.
  const shell::CapturePolicy wide{"zentu://localhost",
                                  {{shell::PageKind::Local, {"cam-*"}, {}}, {shell::PageKind::Remote, {"viewer"}, {}}}};
  EXPECT_EQ(shell::decide_permission(Feature::MediaVideoCapture, own, "cam-2", wide), Grant);
  EXPECT_EQ(shell::decide_permission(Feature::MediaVideoCapture, own, "viewer", wide), Deny);
  EXPECT_EQ(shell::decide_permission(Feature::MediaVideoCapture, other, "viewer", wide), Grant);
  EXPECT_EQ(shell::decide_permission(Feature::MediaVideoCapture, other, "cam-2", wide), Deny);
  EXPECT_EQ(shell::decide_permission(Feature::MediaVideoCapture, QUrl(QStringLiteral("file:///x")), "viewer", wide), Deny);
  EXPECT_EQ(shell::decide_permission(Feature::DesktopVideoCapture, other, "viewer", wide), Deny);
}
