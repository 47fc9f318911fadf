/*
 * Answers the web engine's permission requests from the capture grants. The signal handler passes
 * each request to decide_permission, which classes the origin as local or remote and looks for a
 * matching entry, and hands the answer straight back to the engine. Whatever finds no match is
 * denied.
 */
#include "shell/permission_policy.h"

namespace shell {

namespace {

bool is_media_capture(QWebEnginePage::Feature feature) {
  switch (feature) {
    case QWebEnginePage::MediaAudioCapture:
    case QWebEnginePage::MediaVideoCapture:
    case QWebEnginePage::MediaAudioVideoCapture:
      return true;
    default:
      return false;  // screen capture, location, notifications, mouse lock and whatever a later engine adds
  }
}

// Same scheme, host and port. An origin without a host (opaque, file:, data:) is never the page's own.
bool same_origin(const QUrl& a, const QUrl& b) {
  // Without this test two empty origins would compare equal and pass as local.
  if (!a.isValid() || !b.isValid() || a.host().isEmpty() || b.host().isEmpty()) return false;
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port() == b.port();
}

}  // namespace

PermissionAnswer decide_permission(QWebEnginePage::Feature feature, const QUrl& origin, const std::string& window_label,
                                   const CapturePolicy& policy) {
  if (!is_media_capture(feature)) return PermissionAnswer::Deny;
  const QUrl local(QString::fromStdString(policy.local_origin));
  const PageKind kind = same_origin(origin, local) ? PageKind::Local : PageKind::Remote;
  // Remote covers everything that is not local, so an origin without a host must be stopped here,
  // before an entry for remote pages could match it.
  if (kind == PageKind::Remote && (!origin.isValid() || origin.host().isEmpty())) return PermissionAnswer::Deny;
  for (const GrantEntry& entry : policy.media_capture) {
    if (entry.page != kind) continue;
    for (const std::string& pattern : entry.windows)
      if (glob_match(pattern, window_label)) return PermissionAnswer::Grant;
  }
  return PermissionAnswer::Deny;
}

void install_permission_policy(QWebEnginePage* page, const std::string& window_label, CapturePolicy policy) {
  if (!page) return;
  // The page is also the context object, so the connection ends with it and the captured pointer
  // is not used afterwards. Label and policy are held as copies.
  QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                   [page, window_label, policy = std::move(policy)](const QUrl& origin, QWebEnginePage::Feature feature) {
                     const bool grant = decide_permission(feature, origin, window_label, policy) == PermissionAnswer::Grant;
                     page->setFeaturePermission(origin, feature,
                                                grant ? QWebEnginePage::PermissionGrantedByUser
                                                      : QWebEnginePage::PermissionDeniedByUser);
                   });
}

}  // namespace shell
