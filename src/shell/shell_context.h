#pragma once
// What a service (and the bridge, the permission layer, the media scheme) may reach of the running shell.
//
// How a service gets what it needs, from `initialise(ShellContext& shell)` on:
//   - the application context (config, asset scope, identifier, permission data, the names the shell uses on
//     the application's behalf in app().platform): shell.app()
//   - the application-data folder ($XDG_DATA_HOME/<identifier>, created at start-up): shell.app_data_dir()
//   - the web profile, to install a scheme handler or an injected script before any page loads:
//     shell.profile() (a QWebEngineProfile that lives until the shell ends)
//   - the window "main" and its page: services are initialised BEFORE the windows exist (the windows are
//     made when the event loop is ready), so register shell.on_window_created([](shell::Window& w) { ... });
//     it runs for every window right after its web view and page exist and before the start page loads
//     (the place for QWebEnginePage::setWebChannel). Later, shell.window("main") finds it by label
//     (nullptr when there is no such window); Window::page(), Window::view(), Window::set_caption_bar().
//   - routing an admitted call: shell.route(call, reply) hands "name.command" to the service registered as
//     "name" and anything else to the application's dispatcher; an unhandled call is rejected with
//     "Command <name> not found". Permission checks happen before route(), in the bridge.
//   - the page's own origin ("<page scheme>://localhost", or the development server's origin in a debug
//     build): shell.page_origin().
//   - the path scopes (the file scope of the fs service, the asset scope of the media scheme), shared by the
//     services and grown by the save dialog: shell.scopes().
//   - a message to a channel the page made (window label, channel id), from any thread: shell.channels().
//   - a quit that nobody is at the screen for (SIGTERM or SIGINT): shell.quitting_unattended() tells whether
//     one has begun, shell.on_unattended_quit(listener) hears its start (before the windows are asked to
//     close), so that a service answers for the user instead of asking.
#include <filesystem>
#include <functional>
#include <string>

#include "shell/app_context.h"
#include "shell/command.h"

class QWebEngineProfile;

namespace shell {

class Window;
class PageChannels;
struct Scopes;

class ShellContext {
 public:
  virtual ~ShellContext() = default;

  virtual const AppContext& app() const = 0;
  virtual const std::filesystem::path& app_data_dir() const = 0;
  virtual QWebEngineProfile* profile() const = 0;
  virtual std::string page_origin() const = 0;

  // nullptr when no window has this label (yet).
  virtual Window* window(const std::string& label) const = 0;
  virtual void on_window_created(std::function<void(Window&)> listener) = 0;

  virtual void route(const Invocation& call, const Responder& reply) = 0;

  virtual Scopes& scopes() = 0;
  virtual PageChannels& channels() = 0;

  virtual bool quitting_unattended() const { return false; }
  virtual void on_unattended_quit(std::function<void()> /*listener*/) {}
};

}  // namespace shell
