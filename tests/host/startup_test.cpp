// Before the event loop exists: the engine's switches, the one line of a fatal start-up, the quit pipe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qt_test_app.h"
#include "shell/builder.h"
#include "shell/quit_signals.h"
#include "shell/startup_guard.h"

namespace {

TEST(EngineSwitches, TheUsersAreKeptAndOursAddedUnlessTheUserGaveTheSameSwitch) {
  const std::vector<std::string> ours{"--ignore-gpu-blocklist", "--enable-speech-dispatcher",
                                      "--autoplay-policy=no-user-gesture-required"};
  const std::string all = "--ignore-gpu-blocklist --enable-speech-dispatcher --autoplay-policy=no-user-gesture-required";
  struct Case {
    const char* user;
    std::string merged;
  };
  const Case cases[] = {
      {"", all},
      {"  \t ", all},
      {"--use-fake-device-for-media-stream", "--use-fake-device-for-media-stream " + all},
      {" --js-flags=--expose-gc  --host-resolver-rules=\"MAP a  b\" ", "--js-flags=--expose-gc  --host-resolver-rules=\"MAP a  b\" " + all},
      {"--autoplay-policy=user-gesture-required",
       "--autoplay-policy=user-gesture-required --ignore-gpu-blocklist --enable-speech-dispatcher"},
      {"--ignore-gpu-blocklist", "--ignore-gpu-blocklist --enable-speech-dispatcher --autoplay-policy=no-user-gesture-required"},
      // A value that merely mentions a switch does not give it.
      {"--js-flags=--ignore-gpu-blocklist", "--js-flags=--ignore-gpu-blocklist " + all},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::merge_engine_switches(c.user, ours), c.merged) << '"' << c.user << '"';
  EXPECT_EQ(shell::merge_engine_switches("--a", {}), "--a");
}

TEST(StartupGuard, AFatalMessageBecomesOneLineWithTheWarningsBeforeIt) {
  EXPECT_EQ(shell::startup_fatal_line({}, "no platform"), "failed to build the event loop: no platform");
  EXPECT_EQ(shell::startup_fatal_line({"qt.qpa.xcb: could not connect to display ", "", "second\nline"},
                                      "This application failed to start.\nReinstalling may fix it."),
            "failed to build the event loop: This application failed to start. Reinstalling may fix it. "
            "(qt.qpa.xcb: could not connect to display; second line)");
}

TEST(StartupGuard, HeldMessagesComeOutWhenStartUpSucceeds) {
  qt_test_app();
  static std::vector<std::string> seen;
  seen.clear();
  const QtMessageHandler before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& c, const QString& m) {
    seen.push_back(std::string(c.category ? c.category : "") + "|" + m.toStdString());
  });
  shell::begin_startup_guard();
  qWarning("first");
  qInfo("second");
  EXPECT_TRUE(seen.empty()) << "held while the loop is being built";
  shell::end_startup_guard();
  qWarning("after");
  qInstallMessageHandler(before);
  EXPECT_EQ(seen, (std::vector<std::string>{"default|first", "default|second", "default|after"}));
}

TEST(QuitSignals, OnePipePerProcess) {
  qt_test_app();
  shell::QuitSignals first, second;
  ASSERT_TRUE(first.start());
  EXPECT_FALSE(second.start()) << "a second start would take the handler's pipe from the first";
  first.stop();
  EXPECT_TRUE(second.start());
  second.stop();
}

}  // namespace
