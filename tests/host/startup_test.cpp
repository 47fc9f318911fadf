// Before the event loop exists: the engine's switches, the one line of a fatal start-up, the quit pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "qt_test_app.h"
#include "shell/builder.h"
#include "shell/display_loss.h"
#include "shell/engine_flags.h"
#include "shell/page_revival.h"
#include "shell/quit_signals.h"
#include "shell/startup_guard.h"

namespace {

// A switch is matched by its name, the part before the equals sign. With the user's
// "--autoplay-policy=user-gesture-required", our value for that name is dropped and the other two
// are added after it.
TEST(EngineSwitches, TheUsersAreKeptAndOursAddedUnlessTheUserGaveTheSameSwitch) {
  const std::vector<std::string> ours{"--ignore-gpu-blocklist", "--enable-speech-dispatcher",
                                      "--autoplay-policy=no-user-gesture-required"};
  const std::string all = "--ignore-gpu-blocklist --enable-speech-dispatcher --autoplay-policy=no-user-gesture-required";
  struct Case {
    const char* user;
    std::string merged;
  };
  // Blanks around the user's text are trimmed, but those inside it stay as typed: the double space
  // between two switches and the one within the quotes both survive, so quoted values are not
  // broken up.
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
  // With nothing to add, no blank is left at the end.
  EXPECT_EQ(shell::merge_engine_switches("--a", {}), "--a");
}

TEST(EngineSwitches, TheHeldOnesAreJoinedWithTheUsersOrReplaceThemAndTheirRivals) {
  // The value has blanks and commas in it, so it is written in quotes to stay one switch.
  const std::string rules = "--host-resolver-rules=\"MAP * ~NOTFOUND, EXCLUDE localhost\"";
  const std::vector<std::string> held{rules, "--disable-features=HideIps", "--proxy-server=http://127.0.0.1:9",
                                      "--proxy-bypass-list=<-loopback>"};
  std::vector<std::string> ours{"--autoplay-policy=x"};
  // The held switches are passed twice: within ours, which sets the order of the output, and as a
  // list of their own, which marks those that the user cannot simply override. The autoplay switch
  // is in ours alone, so the user's value for it still wins.
  ours.insert(ours.end(), held.begin(), held.end());
  const std::string rest = "--disable-features=HideIps --proxy-server=http://127.0.0.1:9 --proxy-bypass-list=<-loopback>";
  struct Case {
    const char* user;
    std::string merged;
    std::vector<std::string> left_out;
  };
  const Case cases[] = {
      {"", "--autoplay-policy=x " + rules + " " + rest, {}},
      // The user's mappings first, then the catch-all; a port, an IPv6 address, "localhost" and "~NOTFOUND" need no lookup.
      {"--host-resolver-rules=\"MAP example.test 127.0.0.1:8001\"",
       "--autoplay-policy=x --host-resolver-rules=\"MAP example.test 127.0.0.1:8001, MAP * ~NOTFOUND, EXCLUDE localhost\" " + rest, {}},
      {"--host-resolver-rules=\"map a.test [::1]:80,MAP b.test localhost, MAP c.test ~NOTFOUND\" --x",
       "--x --autoplay-policy=x --host-resolver-rules=\"map a.test [::1]:80, MAP b.test localhost, MAP c.test ~NOTFOUND, MAP * "
       "~NOTFOUND, EXCLUDE localhost\" " + rest,
       {}},
      // An exclusion or a mapping to a name would have that name asked of the system's name server.
      {"--host-resolver-rules=\"EXCLUDE example.com, MAP a.test b.example, MAP c.test 10.0.0.1:x, MAP d.test 10.0.0.2\"",
       "--autoplay-policy=x --host-resolver-rules=\"MAP d.test 10.0.0.2, MAP * ~NOTFOUND, EXCLUDE localhost\" " + rest,
       {"EXCLUDE example.com", "MAP a.test b.example", "MAP c.test 10.0.0.1:x"}},
      // Given twice, the engine would keep the last: both are read, and one switch is written.
      {"--host-resolver-rules=\"MAP a.test 1.2.3.4\" --host-resolver-rules=\"MAP b.test 1.2.3.5\"",
       "--autoplay-policy=x --host-resolver-rules=\"MAP a.test 1.2.3.4, MAP b.test 1.2.3.5, MAP * ~NOTFOUND, EXCLUDE localhost\" " +
           rest,
       {}},
      {"--disable-features=Foo,HideIps --autoplay-policy=y",
       "--autoplay-policy=y " + rules + " --disable-features=Foo,HideIps --proxy-server=http://127.0.0.1:9 --proxy-bypass-list=<-loopback>",
       {}},
      {"--proxy-server=http://far:3128 --proxy-bypass-list=* -no-proxy-server --proxy-pac-url=http://far/p --proxy-auto-detect --y",
       "--y --autoplay-policy=x " + rules + " " + rest,
       {"--proxy-server=http://far:3128", "-no-proxy-server", "--proxy-pac-url=http://far/p", "--proxy-auto-detect",
        "--proxy-bypass-list=*"}},
      // After a bare "--" the engine reads no switch at all, so none of ours would count.
      {"--y -- --z", "--y --z --autoplay-policy=x " + rules + " " + rest, {"--"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> left_out;
    EXPECT_EQ(shell::merge_engine_switches(c.user, ours, held, &left_out), c.merged) << '"' << c.user << '"';
    // The order counts as well: what was left out is listed held switch by held switch, so the
    // user's bypass list comes last although it was given second.
    EXPECT_EQ(left_out, c.left_out) << '"' << c.user << '"';
  }
}

// Line breaks become blanks, blanks at the ends are trimmed and empty warnings are skipped, so
// three warnings here give two entries joined by a semicolon. Without warnings there are no
// brackets.
TEST(StartupGuard, AFatalMessageBecomesOneLineWithTheWarningsBeforeIt) {
  EXPECT_EQ(shell::startup_fatal_line({}, "no platform"), "failed to build the event loop: no platform");
  EXPECT_EQ(shell::startup_fatal_line({"qt.qpa.xcb: could not connect to display ", "", "second\nline"},
                                      "This application failed to start.\nReinstalling may fix it."),
            "failed to build the event loop: This application failed to start. Reinstalling may fix it. "
            "(qt.qpa.xcb: could not connect to display; second line)");
}

TEST(StartupGuard, HeldMessagesComeOutWhenStartUpSucceeds) {
  qt_test_app();
  // Qt takes a plain function pointer as its handler, so the lambda cannot capture and the list
  // must be static. It is cleared because it would otherwise keep its entries when the test is
  // repeated in one process.
  static std::vector<std::string> seen;
  seen.clear();
  const QtMessageHandler before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& c, const QString& m) {
    seen.push_back(std::string(c.category ? c.category : "") + "|" + m.toStdString());
  });
  // The test's handler is installed before the guard begins, so that it is the one the held
  // messages go to when the guard ends.
  shell::begin_startup_guard();
  qWarning("first");
  qInfo("second");
  EXPECT_TRUE(seen.empty()) << "held while the loop is being built";
  shell::end_startup_guard();
  qWarning("after");
  qInstallMessageHandler(before);
  // The held messages keep their order and their category, and they come before the one sent after
  // the guard ended.
  EXPECT_EQ(seen, (std::vector<std::string>{"default|first", "default|second", "default|after"}));
}

// The match depends on case and on the leading "The", so a text that merely resembles the warning
// does not end the program.
TEST(DisplayLoss, OnlyQtsLostConnectionWarningsCount) {
  for (const char* text : {"The X11 connection broke (error 1). Did the X11 server die?",
                           "The X11 connection broke: I/O error (code 1)"})
    EXPECT_TRUE(shell::is_display_loss_message(QString::fromLatin1(text))) << text;
  for (const char* text : {"", "qt.qpa.xcb: could not connect to display", "X11 connection broke", "the X11 connection broke"})
    EXPECT_FALSE(shell::is_display_loss_message(QString::fromLatin1(text))) << text;
}

TEST(DisplayLoss, TheWarningEndsTheProgramWithoutItsExitHandlers) {
  // The threadsafe style starts the test program afresh for the child, which avoids forking a
  // process that may already have threads. The exit code then tells what happened: 1 is the exit
  // on display loss, 7 means that exit handlers ran, and 3 that the warning did not end the
  // program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An exit handler that ran would change the exit code.
  EXPECT_EXIT(
      {
        std::atexit([] { std::_Exit(7); });
        shell::start_display_loss_exit();
        qWarning("The X11 connection broke (error 1). Did the X11 server die?");
        std::exit(3);
      },
      ::testing::ExitedWithCode(1), "The X11 connection broke");
  // Other warnings pass through and the program goes on.
  shell::start_display_loss_exit();
  // This runs in the test process itself, so a wrong match here would end the whole test run.
  qWarning("an ordinary warning");
  shell::stop_display_loss_exit();
}

TEST(QuitSignals, OnePipePerProcess) {
  qt_test_app();
  shell::QuitSignals first, second;
  ASSERT_TRUE(first.start());
  // The refused start must leave the second object usable, since the same object starts once the
  // first has stopped.
  EXPECT_FALSE(second.start()) << "a second start would take the handler's pipe from the first";
  first.stop();
  EXPECT_TRUE(second.start());
  second.stop();
}

}  // namespace

namespace {

TEST(PageRevival, ReloadsOnceThenGivesUpOnASecondDeathWithinAMinute) {
  using shell::PageRevival;
  using namespace std::chrono_literals;
  // An hour past the clock's zero, so that a first death is not within a minute of a default time
  // point.
  const auto t0 = PageRevival::Clock::time_point{} + 1h;
  struct Case {
    const char* what;
    std::vector<std::chrono::seconds> deaths;  // after t0
    std::vector<PageRevival::Step> steps;
  };
  const auto R = PageRevival::Step::Reload, G = PageRevival::Step::GiveUp;
  // The limit is exclusive: 59 s after the last death gives up, 60 s reloads. The run at 61, 122
  // and 183 s shows that the gap between deaths counts, not their total.
  const std::vector<Case> cases = {
      {"one death", {0s}, {R}},
      {"a second within the minute", {0s, 59s}, {R, G}},
      {"a second after the minute", {0s, 60s}, {R, R}},
      {"deaths a minute apart never give up", {0s, 61s, 122s, 183s}, {R, R, R, R}},
      {"a third after giving up gives up again", {0s, 10s, 20s}, {R, G, G}},
  };
  for (const Case& c : cases) {
    PageRevival revival;
    std::vector<PageRevival::Step> steps;
    for (auto at : c.deaths) steps.push_back(revival.on_page_died(t0 + at));
    EXPECT_EQ(steps, c.steps) << c.what;
  }
  // The deaths at 0 s and 5 s use up the reload. The one at 6 s is within a minute of both, so a
  // reload there can come from the reset alone.
  PageRevival after_restart;
  after_restart.on_page_died(t0);
  EXPECT_EQ(after_restart.on_page_died(t0 + 5s), G);
  after_restart.reset();  // the Restart button
  EXPECT_EQ(after_restart.on_page_died(t0 + 6s), R) << "the user's restart gives the page its one reload again";
}

}  // namespace
