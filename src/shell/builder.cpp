#include "shell/builder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "shell/core_services.h"
#include "shell/file_server.h"
#include "shell/quit_signals.h"
#include "shell/schemes.h"
#include "shell/shell_context.h"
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

std::vector<std::string> Builder::service_names() const {
  std::vector<std::string> names;
  for (const Entry& e : services_) names.push_back(e.name);
  return names;
}

namespace {

class Shell final : public ShellContext {
 public:
  Shell(AppContext app, std::filesystem::path app_data, CommandDispatcher dispatcher)
      : app_(std::move(app)), app_data_(std::move(app_data)), dispatcher_(std::move(dispatcher)) {}

  ~Shell() override {
    for (auto it = services_.rbegin(); it != services_.rend(); ++it) it->service->stop();
    windows_.clear();  // pages before their profile
    delete profile_;
    services_.clear();
  }

  const AppContext& app() const override { return app_; }
  const std::filesystem::path& app_data_dir() const override { return app_data_; }
  QWebEngineProfile* profile() const override { return profile_; }
  std::string page_origin() const override {
    const Url& dev = app_.config.build.dev_url;
    if (app_.config.build.use_dev_server)
      return dev.scheme + "://" + dev.host + (dev.port >= 0 ? ":" + std::to_string(dev.port) : "");
    return std::string(kPageScheme) + "://" + kPageHost;
  }

  Window* window(const std::string& label) const override {
    for (const auto& w : windows_)
      if (w->label() == label) return w.get();
    return nullptr;
  }
  void on_window_created(std::function<void(Window&)> listener) override {
    window_listeners_.push_back(std::move(listener));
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
    // A named profile keeps the page's local storage across runs, inside the application-data folder.
    // (The application name is the identifier, so Qt's own default for this path is this same folder.)
    profile_ = new QWebEngineProfile(QStringLiteral("zentu"));
    profile_->setPersistentStoragePath(QString::fromStdString((app_data_ / "QtWebEngine" / "zentu").string()));
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    profile_->installUrlSchemeHandler(kPageScheme, new FileServer(app_.assets, profile_));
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
      auto window = std::make_unique<Window>(config, app_.default_window_icon, profile_);
      if (!window->page()) throw SetupError("the web view of window \"" + config.label + "\" could not be created");
      Window& ref = *window;
      windows_.push_back(std::move(window));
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
  QWebEngineProfile* profile_ = nullptr;
  std::vector<Builder::Entry> services_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::function<void(Window&)>> window_listeners_;
};

}  // namespace

int Builder::run(AppContext context) && {
  register_schemes();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Fixed arguments: the host takes none from its own command line.
  // --ignore-gpu-blocklist: the engine blocks WebGL on software GL, and the vision runtime cannot read
  // video frames without WebGL even on its CPU delegate. --enable-speech-dispatcher: speech synthesis.
  // --autoplay-policy: the sound mix must run before the user's first click, or a recording started by a
  // system-wide shortcut records nothing.
  static char program[] = "zentu";
  static char gpu[] = "--ignore-gpu-blocklist";
  static char speech[] = "--enable-speech-dispatcher";
  static char autoplay[] = "--autoplay-policy=no-user-gesture-required";
  static char* argv[] = {program, gpu, speech, autoplay, nullptr};
  static int argc = 4;
  // The engine takes its switches from QTWEBENGINE_CHROMIUM_FLAGS instead of the arguments when that is set
  // (test set-ups set it for a fake camera), so the host's own switches go there too.
  if (qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    for (int i = 1; i < argc; ++i) {
      if (!flags.contains(argv[i])) flags += QByteArray(" ") + argv[i];
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
  }
  QApplication app(argc, argv);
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

  auto shell = std::make_unique<Shell>(std::move(context), app_data, std::move(dispatcher_));
  shell->make_profile();
  shell->start_services(std::move(services_));

  std::string setup_error;
  SetupHook hook = std::move(setup_hook_);
  QTimer::singleShot(0, &app, [&] {
    try {
      shell->create_windows();
    } catch (const std::exception& e) {
      setup_error = e.what();
      QCoreApplication::exit(101);
      return;
    }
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
