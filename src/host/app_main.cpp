#include "host/app_main.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>

#include "host/chrome.h"
#include "host/context.h"
#include "host/engine_switches.h"
#include "host/software_gl.h"
#include "shell/builder.h"
#include "shell/context_thread.h"
#include "shell/embedded_files.h"
#include "shell/quit_signals.h"
#include "shell/service_dialog.h"
#include "shell/service_fs.h"
#include "shell/service_global_shortcut.h"
#include "shell/service_storage.h"
#include "shell/session_bus.h"
#include "shell/shell_context.h"

namespace host {

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

void run_desktop_shell() {
  // First of all: on the bundled rasteriser's road this process is replaced before anything loads GL.
  const std::string gl_line = select_gl();
  limit_malloc_arenas();
  shell::keep_to_the_sessions_bus();
  // From here on SIGTERM and SIGINT are kept until the loop runs and then close the window as the user does.
  shell::QuitSignals::arm();
  shell::Builder builder;
  builder.register_service("fs", std::make_unique<shell::FsService>());
  builder.register_service("dialog", std::make_unique<shell::DialogService>());
  // Built empty: the host registers no shortcut and handles none; the page registers its own.
  builder.register_service("global-shortcut", std::make_unique<shell::GlobalShortcutService>());
  builder.register_service("storage", std::make_unique<shell::StorageService>());
  builder.set_dispatcher(&host::dispatch_command);
  builder.set_setup_hook(&host::apply_default_chrome);
  builder.set_window_setup(&host::install_window_chrome);

  shell::AppContext context;
  try {
    const shell::EmbeddedTable& table = shell::embedded_table();
    context = shell::run_context_thread("zentu-context", [&table] { return context_thread_body(table); });
  } catch (const shell::ThreadStartError& e) {
    fatal(e.what());
  }
  // Said once the context stands, so that a fatal start keeps its one line.
  if (!gl_line.empty()) {
    std::fprintf(stderr, "%s\n", gl_line.c_str());
    std::fflush(stderr);
  }

  int code = 0;
  try {
    shell::prepare_application(context);
    // The program's own arguments are never read: Qt gets the program's name alone.
    static int argc = 1;
    static char program[] = "zentu";
    static char* argv[] = {program, nullptr};
    QApplication app(argc, argv);
    code = std::move(builder).run(app, std::move(context));
  } catch (const shell::SetupError& e) {
    fatal(std::string("Failed to setup app: ") + e.what());
  } catch (const std::exception& e) {
    fatal(std::string("error while running the application: ") + e.what());
  }
  // The shell, its pages and profile, and the engine (with the application object) are torn down above, in
  // order, so everything the page stored is written out. What is left are static objects of the libraries,
  // the engine's among them, whose destructors run after the engine has shut down and do nothing the user
  // needs: they are skipped, so that no fault in them turns a clean end into a crash.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void app_main() { run_desktop_shell(); }

}  // namespace host
