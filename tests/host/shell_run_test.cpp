// The shell's run: windows made when the loop is ready, the setup hook once after them, calls routed to
// services and the dispatcher (unknown ones rejected), exit code 0 when the window "main" closes.
// The case runs in a child process of its own, which owns its QApplication.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "host/context.h"
#include "shell/builder.h"
#include "shell/shell_context.h"
#include "shell/window.h"

namespace {

const shell::EmbeddedTable& tiny_table() {
  static const std::uint8_t stream[] = {0x3b};  // an empty Brotli stream
  static const shell::EmbeddedTable t({{"/index.html", {stream, 1, 0}}}, {});
  return t;
}

void isolate() {
  namespace fs = std::filesystem;
  fs::path home = fs::temp_directory_path() / ("zentu-run-test-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Exit codes of the child: 0 when everything held, 10+ for the first thing that did not.
[[noreturn]] void run_and_report() {
  isolate();
  int hook_calls = 0, created_seen = 0;
  bool window_ready_in_hook = false;
  bool profile_in_app_data = false;
  struct Probe : shell::Service {
    int* created;
    explicit Probe(int* c) : created(c) {}
    void initialise(shell::ShellContext& shell) override {
      shell.on_window_created([this](shell::Window& w) { *created += w.page() != nullptr; });
    }
    bool handle(const std::string& command, const shell::Invocation&, const shell::Responder& reply) override {
      if (command != "ping") return false;
      reply.resolve("pong");
      return true;
    }
  };
  std::vector<std::string> answers;
  auto call = [&](shell::ShellContext& shell, const std::string& name) {
    shell.route(shell::Invocation{name}, shell::Responder([&](bool ok, const nlohmann::json& v) {
                  answers.push_back((ok ? "ok " : "error ") + v.get<std::string>());
                }));
  };
  shell::Builder builder;
  builder.register_service("probe", std::make_unique<Probe>(&created_seen));
  builder.set_dispatcher([](const shell::Invocation& c, const shell::Responder& reply) {
    if (c.command != "set_window_chrome") return false;
    reply.resolve("chrome");
    return true;
  });
  builder.set_setup_hook([&](shell::ShellContext& shell) {
    ++hook_calls;
    shell::Window* w = shell.window("main");
    window_ready_in_hook = w && w->page() && w->view() && w->isVisible() && w->windowTitle() == "Zentu" &&
                           !shell.window("other");
    profile_in_app_data = shell.profile()->persistentStoragePath().startsWith(
        QString::fromStdString(shell.app_data_dir().string()));
    for (const char* name : {"probe.ping", "probe.pong", "nobody.ping", "set_window_chrome", "Set_window_chrome"})
      call(shell, name);
    if (w) QTimer::singleShot(200, w, [w] { w->close(); });
  });
  int code = std::move(builder).run(host::build_context(tiny_table()));
  if (code != 0) std::_Exit(10);
  if (hook_calls != 1) std::_Exit(11);
  if (!window_ready_in_hook) std::_Exit(12);
  if (created_seen != 1) std::_Exit(13);
  if (!profile_in_app_data) std::_Exit(14);
  const std::vector<std::string> expected = {"ok pong", "error Command probe.pong not found",
                                             "error Command nobody.ping not found", "ok chrome",
                                             "error Command Set_window_chrome not found"};
  if (answers != expected) std::_Exit(15);
  std::_Exit(0);
}

TEST(ShellRunDeathTest, HookRunsOnceAfterTheWindowCallsRouteAndClosingEndsWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_and_report(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
