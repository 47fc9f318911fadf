#pragma once
// One QApplication for the host unit tests that need widgets (made on first use, kept to the end).
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>
#include <unistd.h>

inline QApplication& qt_test_app() {
  static QApplication* app = [] {
    // Widgets off screen whatever display the run has; the tests of the X11-less path rely on it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static int argc = 1;
    static char name[] = "zentu_host_tests";
    static char* argv[] = {name, nullptr};
    // The web engine cannot be torn down by static destructors at exit (it crashes now and then), so the
    // process ends with the tests' verdict before they run.
    std::atexit([] {
      std::fflush(nullptr);
      _exit(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
    });
    return new QApplication(argc, argv);  // never deleted: the web engine must outlive every test's view
  }();
  return *app;
}
