#include "shell/builder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <system_error>

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "shell/bridge.h"
#include "shell/core_services.h"
#include "shell/file_server.h"
#include "shell/network_guard.h"
#include "shell/socket_fence.h"
#include "shell/profile_place.h"
#include "shell/quit_signals.h"
#include "shell/schemes.h"
#include "shell/scopes.h"
#include "shell/shell_context.h"
#include "shell/display_loss.h"
#include "shell/engine_flags.h"
#include "shell/startup_guard.h"
#include "shell/window.h"

namespace shell {

Builder::Builder()
    : dispatcher_([](const Invocation&, const Responder&) { return false; }), setup_hook_([](ShellContext&) {}) {}

Builder& Builder::register_service(std::string name, std::unique_ptr<Service> service) {
  std::erase_if(services_, [&](const Entry& e) { return e.name == name; });
  services_.push_back(Entry{std::move(name), std::move(service)});
  return *this;
}

Builder& Builder::set_dispatcher(CommandDispatcher dispatcher) {
  dispatcher_ = std::move(dispatcher);
  return *this;
}

Builder& Builder::set_setup_hook(SetupHook hook) {
  setup_hook_ = std::move(hook);
  return *this;
}

Builder& Builder::set_window_setup(WindowSetup setup) {
  window_setup_ = std::move(setup);
  return *this;
}

std::vector<std::string> Builder::service_names() const {
  std::vector<std::string> names;
  for (const Entry& e : services_) names.push_back(e.name);
  return names;
}

void prepare_application(const AppContext& context) {
  start_display_loss_exit();
  begin_startup_guard();
  register_schemes(context.platform);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Measured with Qt 6.4: with this variable unset the engine drops the program's own arguments, and with it
  // set the engine reads the variable alone. The variable is the one road that works in both cases.
  const std::string user = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").toStdString();
  std::vector<std::string> left_out;
  const std::string merged =
      merge_engine_switches(user, context.platform.engine_switches, context.platform.held_engine_switches, &left_out);
  const std::string tag = context.platform.log_name.empty() ? std::string() : context.platform.log_name + ": ";
  for (const std::string& what : left_out)
    std::fprintf(stderr, "%sleft out of QTWEBENGINE_CHROMIUM_FLAGS, as it would let the engine reach beyond this machine: %s\n",
                 tag.c_str(), what.c_str());
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(merged));
}

namespace {

class Shell final : public ShellContext {
 public:
  Shell(AppContext app, std::filesystem::path app_data, CommandDispatcher dispatcher, WindowSetup window_setup)
      : app_(std::move(app)),
        app_data_(std::move(app_data)),
        dispatcher_(std::move(dispatcher)),
        window_setup_(std::move(window_setup)),
        scopes_(make_scopes(app_, app_data_)) {}

  ~Shell() override {
    for (auto it = services_.rbegin(); it != services_.rend(); ++it) it->service->stop();
    channels_.clear();
    windows_.clear();  // pages before their profile
    delete profile_;
    services_.clear();
    if (guard_ && guard_->refused() > 0)
      std::fprintf(stderr, "network: refused %llu request(s) of the page to places beyond this machine\n",
                   static_cast<unsigned long long>(guard_->refused()));
    if (SocketFence::held_back() > 0)
      std::fprintf(stderr, "network: held back %llu datagram(s) and connection(s) of the engine for places beyond this machine\n",
                   static_cast<unsigned long long>(SocketFence::held_back()));
  }

  const AppContext& app() const override { return app_; }
  const std::filesystem::path& app_data_dir() const override { return app_data_; }
  QWebEngineProfile* profile() const override { return profile_; }
  std::string page_origin() const override {
    const Url& dev = app_.config.build.dev_url;
    if (app_.config.build.use_dev_server)
      return dev.scheme + "://" + dev.host + (dev.port >= 0 ? ":" + std::to_string(dev.port) : "");
    return app_.platform.page_scheme + "://" + kPageHost;
  }
  Scopes& scopes() override { return *scopes_; }
  PageChannels& channels() override { return channels_; }

  Window* window(const std::string& label) const override {
    for (const auto& w : windows_)
      if (w->label() == label) return w.get();
    return nullptr;
  }
  void on_window_created(std::function<void(Window&)> listener) override {
    window_listeners_.push_back(std::move(listener));
  }

  bool quitting_unattended() const override { return unattended_; }
  void on_unattended_quit(std::function<void()> listener) override { unattended_listeners_.push_back(std::move(listener)); }
  void begin_unattended_quit() {
    if (unattended_) return;
    unattended_ = true;
    for (auto& listener : unattended_listeners_) listener();
  }

  void route(const Invocation& call, const Responder& reply) override {
    if (auto dot = call.command.find('.'); dot != std::string::npos) {
      const std::string name = call.command.substr(0, dot);
      for (const auto& entry : services_)
        if (entry.name == name && entry.service->handle(call.command.substr(dot + 1), call, reply)) return;
    } else if (dispatcher_ && dispatcher_(call, reply)) {
      return;
    }
    reply.reject("Command " + call.command + " not found");
  }

  void make_profile() {
    // A named profile keeps the page's local storage across runs. It lives in the local state folder, out
    // of the page's file scope (the application-data folder).
    const PlatformSettings& names = app_.platform;
    const std::filesystem::path old_place = app_data_ / "QtWebEngine" / names.profile_name;
    const std::filesystem::path place = local_state_dir(app_.config.identifier) / "QtWebEngine" / names.profile_name;
    earlier_profile_left(old_place);
    {
      // A named profile reads and writes its preferences at the engine's default place (under the data
      // folder: the old place) the moment it is made, before it can be given another. For that moment the
      // data folder is the state folder's parent, so the default place is the profile's own.
      const QByteArray data_home = qgetenv("XDG_DATA_HOME");
      const bool had_data_home = qEnvironmentVariableIsSet("XDG_DATA_HOME");
      qputenv("XDG_DATA_HOME", QByteArray::fromStdString(local_state_dir(app_.config.identifier).parent_path().string()));
      profile_ = new QWebEngineProfile(QString::fromStdString(names.profile_name));
      had_data_home ? qputenv("XDG_DATA_HOME", data_home) : qunsetenv("XDG_DATA_HOME");
    }
    profile_->setPersistentStoragePath(QString::fromStdString(place.string()));
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    // No file:// for the page: media reach it only through the media scheme and its scope.
    profile_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    profile_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // The page may put text on the clipboard (its copy buttons); it never reads the clipboard back.
    profile_->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    profile_->settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    const QString page_scheme = QString::fromStdString(names.page_scheme);
    guard_ = std::make_unique<NetworkGuard>(QStringList{page_scheme, QString::fromStdString(names.media_scheme)}, nullptr);
    profile_->setUrlRequestInterceptor(guard_.get());
    profile_->installUrlSchemeHandler(page_scheme.toUtf8(), new FileServer(app_.assets, profile_));
  }

  void start_services(std::vector<Builder::Entry> registered) {
    for (auto& [name, service] : make_core_services()) services_.push_back(Builder::Entry{name, std::move(service)});
    for (auto& entry : registered) services_.push_back(std::move(entry));
    for (auto& entry : services_) {
      try {
        entry.service->initialise(*this);
      } catch (const std::exception& e) {
        throw BuildError("service \"" + entry.name + "\" failed to initialise: " + e.what());
      }
    }
  }

  QUrl start_url(const WindowConfig& config) const {
    if (app_.config.build.use_dev_server)
      return QUrl(QString::fromStdString(app_.config.build.dev_url.text)).resolved(QUrl(QString::fromStdString(config.url)));
    return QUrl(QString::fromStdString(page_origin() + "/")).resolved(QUrl(QString::fromStdString(config.url)));
  }

  void create_windows() {
    for (const WindowConfig& config : app_.config.windows) {
      if (!config.create) continue;
      auto window = std::make_unique<Window>(config, app_.default_window_icon, profile_, app_.platform.close_hook);
      if (!window->page()) throw SetupError("the web view of window \"" + config.label + "\" could not be created");
      Window& ref = *window;
      windows_.push_back(std::move(window));
      if (window_setup_) window_setup_(ref);
      for (auto& listener : window_listeners_) listener(ref);
      ref.page()->load(start_url(config));
      if (config.maximized) ref.showMaximized();
      else if (config.fullscreen) ref.showFullScreen();
      else if (config.visible) ref.show();
    }
  }

 private:
  AppContext app_;
  std::filesystem::path app_data_;
  CommandDispatcher dispatcher_;
  WindowSetup window_setup_;
  std::unique_ptr<Scopes> scopes_;
  PageChannels channels_;
  std::unique_ptr<NetworkGuard> guard_;  // outlives the profile that calls it
  QWebEngineProfile* profile_ = nullptr;
  std::vector<Builder::Entry> services_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::function<void(Window&)>> window_listeners_;
  bool unattended_ = false;
  std::vector<std::function<void()>> unattended_listeners_;
};

}  // namespace

int Builder::run(QApplication& app, AppContext context) && {
  QuitSignals quit_signals;  // SIGTERM/SIGINT close the windows like the user does: storage is kept
  quit_signals.start();
  // Qt derives its per-application folders from this name: they land in the application-data folder.
  QApplication::setApplicationName(QString::fromStdString(context.config.identifier));
  QApplication::setApplicationDisplayName(QString::fromStdString(context.config.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(context.config.version));
  QApplication::setDesktopFileName(QString::fromStdString(context.config.identifier));

  const QString data_home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data_home.isEmpty()) throw BuildError("no data folder for the application");
  std::filesystem::path app_data = std::filesystem::path(data_home.toStdString()) / context.config.identifier;
  std::error_code ec;
  std::filesystem::create_directories(app_data, ec);
  if (ec) throw BuildError("cannot create the application-data folder " + app_data.string() + ": " + ec.message());

  auto shell = std::make_unique<Shell>(std::move(context), app_data, std::move(dispatcher_), std::move(window_setup_));
  // Before the engine's network service starts with the first profile.
  SocketFence::start();
  shell->make_profile();
  shell->start_services(std::move(services_));
  // Heard before the windows are asked to close: what they still save is saved without asking anyone.
  QObject::connect(&quit_signals, &QuitSignals::quitRequested, &app, [&shell] {
    if (shell) shell->begin_unattended_quit();
  });

  std::string setup_error;
  SetupHook hook = std::move(setup_hook_);
  QTimer::singleShot(0, &app, [&] {
    try {
      shell->create_windows();
    } catch (const std::exception& e) {
      end_startup_guard();
      setup_error = e.what();
      QCoreApplication::exit(101);
      return;
    }
    end_startup_guard();
    // The hook has no failure of its own: whatever it throws is dropped and start-up goes on.
    try {
      if (hook) hook(*shell);
    } catch (...) {
    }
  });
  const int code = app.exec();
  shell.reset();
  if (!setup_error.empty()) throw SetupError(setup_error);
  return code;
}

}  // namespace shell
