// A bare Qt WebEngine window for bench/vision.bench.mjs --engine=qt: the host's browser engine (Qt 6.4,
// Chromium 102) showing the URL in BENCH_URL, driven over the DevTools protocol.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWebEngineView view;
  view.resize(800, 600);
  view.load(QUrl(QString::fromLocal8Bit(qgetenv("BENCH_URL"))));
  view.show();
  return app.exec();
}
