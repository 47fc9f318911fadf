#pragma once
// One QApplication for the host unit tests that need widgets (made on first use, kept to the end).
#include <QApplication>

inline QApplication& qt_test_app() {
  static QApplication* app = [] {
    // Widgets off screen whatever display the run has; the tests of the X11-less path rely on it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static int argc = 1;
    static char name[] = "zentu_host_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);  // never deleted: the web engine must outlive every test's view
  }();
  return *app;
}
