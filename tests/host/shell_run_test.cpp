// The shell's run on an application object the test made: windows made when the loop is ready (the
// application's window setup first), the setup hook once after them, calls routed to services and the
// dispatcher (unknown ones rejected), the profile in the local state folder, exit code 0 when "main" closes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "host/context.h"
#include "qt_test_app.h"
#include "shell/builder.h"
#include "shell/shell_context.h"
#include "shell/window.h"

namespace fs = std::filesystem;

namespace {

const shell::EmbeddedTable& tiny_table() {
  static const std::uint8_t stream[] = {0x3b};  // an empty Brotli stream
  static const shell::EmbeddedTable t({{"/index.html", {stream, 1, 0}}}, {});
  return t;
}

// The user's folders, moved to a fresh temporary home for one test and put back afterwards.
class TemporaryHome {
 public:
  TemporaryHome() : root_(fs::temp_directory_path() / ("zentu-run-test-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      const char* was = std::getenv(name);
      saved_.push_back({name, was ? std::optional<std::string>(was) : std::nullopt});
    }
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  }
  ~TemporaryHome() {
    for (const auto& [name, value] : saved_) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct Probe : shell::Service {
  std::vector<std::string>* order;
  explicit Probe(std::vector<std::string>* o) : order(o) {}
  void initialise(shell::ShellContext& shell) override {
    shell.on_window_created([this](shell::Window& w) { order->push_back("service sees " + w.label()); });
  }
  bool handle(const std::string& command, const shell::Invocation&, const shell::Responder& reply) override {
    if (command != "ping") return false;
    reply.resolve("pong");
    return true;
  }
};

TEST(ShellRun, WindowsHookRoutingProfileAndAZeroExit) {
  QApplication& app = qt_test_app();
  TemporaryHome home;
  // A folder where earlier versions kept the profile, inside the page's file scope.
  const fs::path old_profile = home.root() / "data" / "app.zentu.desktop" / "QtWebEngine" / "zentu";
  fs::create_directories(old_profile);
  std::ofstream(old_profile / "kept.txt") << "kept";

  std::vector<std::string> order, answers;
  int hook_calls = 0;
  bool window_ready_in_hook = false;
  QString storage;
  fs::path app_data;

  shell::Builder builder;
  builder.register_service("probe", std::make_unique<Probe>(&order));
  builder.set_window_setup([&](shell::Window& w) { order.push_back("setup of " + w.label()); });
  builder.set_dispatcher([](const shell::Invocation& c, const shell::Responder& reply) {
    if (c.command != "set_window_chrome") return false;
    reply.resolve("chrome");
    return true;
  });
  builder.set_setup_hook([&](shell::ShellContext& shell) {
    ++hook_calls;
    order.push_back("hook");
    shell::Window* w = shell.window("main");
    window_ready_in_hook = w && w->page() && w->view() && w->isVisible() && w->windowTitle() == "Zentu" &&
                           !shell.window("other");
    storage = shell.profile()->persistentStoragePath();
    app_data = shell.app_data_dir();
    for (const char* name : {"probe.ping", "probe.pong", "nobody.ping", "set_window_chrome", "Set_window_chrome"})
      shell.route(shell::Invocation{name}, shell::Responder([&](bool ok, const nlohmann::json& v) {
                    answers.push_back((ok ? "ok " : "error ") + v.get<std::string>());
                  }));
    if (w) QTimer::singleShot(200, w, [w] { w->close(); });
  });

  const int code = std::move(builder).run(app, host::build_context(tiny_table()));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_TRUE(window_ready_in_hook);
  EXPECT_EQ(order, (std::vector<std::string>{"setup of main", "service sees main", "hook"}));
  EXPECT_EQ(answers, (std::vector<std::string>{"ok pong", "error Command probe.pong not found",
                                               "error Command nobody.ping not found", "ok chrome",
                                               "error Command Set_window_chrome not found"}));
  // The profile lives in the local state folder, out of the scope; a folder at the old place inside the
  // application-data folder, which the page could have written, is neither taken nor touched.
  const fs::path new_profile = home.root() / "state" / "app.zentu.desktop" / "QtWebEngine" / "zentu";
  EXPECT_EQ(app_data, home.root() / "data" / "app.zentu.desktop");
  EXPECT_EQ(storage.toStdString(), new_profile.string());
  EXPECT_FALSE(fs::exists(new_profile / "kept.txt"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(old_profile)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"kept.txt"});
}

}  // namespace
