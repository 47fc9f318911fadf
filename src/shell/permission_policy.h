#pragma once
// The web engine's own permission requests (camera, microphone, screen, location, notifications, mouse
// lock). The engine has no answer of its own: a request nobody answers stays pending, and the page's
// getUserMedia never settles. So every request is answered at once: capture of the camera and the
// microphone is granted where the application's grants say, everything else is refused.
#include <string>
#include <vector>

#include <QUrl>
#include <QWebEnginePage>

#include "shell/permissions.h"

namespace shell {

struct CapturePolicy {
  std::string local_origin;              // the page's own origin, "scheme://host[:port]"
  std::vector<GrantEntry> media_capture;  // who may capture (PermissionData::media_capture)
};

enum class PermissionAnswer { Grant, Deny };

// Pure decision for one request: `origin` is the security origin the engine names, `window_label` the
// label of the window whose page asks. Audio, video, or both, pass when the origin is local (the page's
// own) or remote as an entry says and the window matches that entry's patterns; anything else is refused.
PermissionAnswer decide_permission(QWebEnginePage::Feature feature, const QUrl& origin, const std::string& window_label,
                                   const CapturePolicy& policy);

// Answers every permission request of `page` with decide_permission, at once.
void install_permission_policy(QWebEnginePage* page, const std::string& window_label, CapturePolicy policy);

}  // namespace shell
