// A bare Qt WebEngine window for bench/vision.bench.mjs --engine=qt: the host's browser engine (Qt 6.4,
// Chromium 102) showing the URL in BENCH_URL, driven over the DevTools protocol. BENCH_SIZE ("WxH") sets the
// window's size (800x600 by default), so a side-by-side run can match the host's window.
#include <QApplication>
#include <QUrl>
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
  view.resize(width, height);
  view.load(QUrl(QString::fromLocal8Bit(qgetenv("BENCH_URL"))));
  view.show();
  return app.exec();
}
