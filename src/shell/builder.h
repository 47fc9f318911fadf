#pragma once
// The shell builder: the ordered service list, the command dispatcher and the setup hook, and
// `run`, which builds the shell around an application context and runs its event loop.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_context.h"
#include "shell/command.h"
#include "shell/service.h"

class QApplication;

namespace shell {

class ShellContext;
class Window;
using SetupHook = std::function<void(ShellContext&)>;
using WindowSetup = std::function<void(Window&)>;

// What must happen before the caller makes its QApplication: the application's schemes registered, its
// engine switches added to QTWEBENGINE_CHROMIUM_FLAGS (the one place the engine reads switches from however
// the program was started), OpenGL contexts shared, and Qt's fatal messages turned into the start-up's
// fatal end (shell/startup_guard.h) until the windows exist.
void prepare_application(const AppContext& context);

class Builder {
 public:
  struct Entry {
    std::string name;
    std::unique_ptr<Service> service;
  };

  // The default builder: no service, a dispatcher that handles nothing, a hook that does nothing.
  Builder();

  // A name registered again drops the earlier service and appends the new one at the end.
  Builder& register_service(std::string name, std::unique_ptr<Service> service);
  Builder& set_dispatcher(CommandDispatcher dispatcher);
  Builder& set_setup_hook(SetupHook hook);
  // Runs for every window right after it is made, before the services see it and before anything is
  // loaded or shown (the place for the application's window chrome). Default: nothing.
  Builder& set_window_setup(WindowSetup setup);

  const std::vector<Entry>& services() const { return services_; }
  std::vector<std::string> service_names() const;
  const CommandDispatcher& dispatcher() const { return dispatcher_; }
  const SetupHook& setup_hook() const { return setup_hook_; }

  // Builds the shell on the caller's `app` (made after prepare_application): the profile, the core and the
  // registered services in order; creates the windows when the event loop is ready, runs the setup hook
  // once, and runs the loop. Returns the loop's exit code. Throws BuildError when the shell cannot be
  // built and SetupError when a window cannot be created.
  int run(QApplication& app, AppContext context) &&;

 private:
  std::vector<Entry> services_;
  CommandDispatcher dispatcher_;
  SetupHook setup_hook_;
  WindowSetup window_setup_;
};

struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct SetupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace shell
