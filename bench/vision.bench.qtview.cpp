// A bare Qt WebEngine window for bench/vision.bench.mjs --engine=qt: the host's browser engine (Qt 6.4,
// Chromium 102) showing the URL in BENCH_URL, driven over the DevTools protocol. BENCH_SIZE ("WxH") sets the
// window's size (800x600 by default), so a side-by-side run can match the host's window. Like the host, it
// answers the page's camera and microphone request itself, so no engine switch has to.
#include <QApplication>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWebEngineView view;
  int width = 800, height = 600;
  const QList<QByteArray> size = qgetenv("BENCH_SIZE").split('x');
  if (size.size() == 2 && size[0].toInt() > 0 && size[1].toInt() > 0) {
    width = size[0].toInt();
    height = size[1].toInt();
  }
  QWebEnginePage* page = view.page();
  QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                   [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                     const bool capture = feature == QWebEnginePage::MediaAudioCapture ||
                                          feature == QWebEnginePage::MediaVideoCapture ||
                                          feature == QWebEnginePage::MediaAudioVideoCapture;
                     page->setFeaturePermission(origin, feature,
                                                capture ? QWebEnginePage::PermissionGrantedByUser
                                                        : QWebEnginePage::PermissionDeniedByUser);
                   });
  view.resize(width, height);
  view.load(QUrl(QString::fromLocal8Bit(qgetenv("BENCH_URL"))));
  view.show();
  return app.exec();
}
