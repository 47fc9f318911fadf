// Command arguments as the page sends them: JSON text read the way the bridge reads it, then handed to the
// service that owns the command. First byte picks the command, the rest is the argument text.
//
// The file commands run for real, in a folder that is made afresh for every input:
//   <root>/app        the application-data folder (bindings.json, assets/a.png, escape -> ../outside)
//   <root>/outside    secret.txt, which no command may read, change or remove
// A command whose path (as the scope sees it, or as the system call would see it) leaves <root> is never
// run: only the scope's decision is checked, and admitting such a path is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <QCoreApplication>

#include "shell/bridge.h"
#include "shell/scopes.h"
#include "shell/service_dialog.h"
#include "shell/service_fs.h"
#include "shell/service_global_shortcut.h"
#include "shell/service_path.h"
#include "shell/shell_context.h"

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = "/tmp/zentu-fuzz/fs";
const fs::path kApp = kRoot / "app";
const fs::path kSecret = kRoot / "outside" / "secret.txt";
constexpr std::string_view kSecretText = "outside-secret";

class FakeShell final : public shell::ShellContext {
 public:
  const shell::AppContext& app() const override { return app_; }
  const fs::path& app_data_dir() const override { return kApp; }
  QWebEngineProfile* profile() const override { return nullptr; }
  std::string page_origin() const override { return "zentu://localhost"; }
  shell::Window* window(const std::string&) const override { return nullptr; }
  void on_window_created(std::function<void(shell::Window&)>) override {}
  void route(const shell::Invocation&, const shell::Responder&) override {}
  shell::Scopes& scopes() override { return *scopes_; }
  shell::PageChannels& channels() override { return channels_; }

 private:
  shell::AppContext app_;
  std::unique_ptr<shell::Scopes> scopes_ = shell::make_scopes(app_, kApp);
  shell::PageChannels channels_;
};

struct World {
  FakeShell shell;
  shell::PathScope scope{kApp, {"$APPDATA", "$APPDATA/**"}};
  shell::FsCommands fs_commands{kApp, scope};
  shell::PathService path;
  shell::GlobalShortcutService shortcuts;
};

World* world = nullptr;

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "fuzz_command_args: %s\n", what.c_str());
  std::abort();
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void reset_folder() {
  std::error_code ec;
  fs::remove_all(kRoot, ec);
  fs::create_directories(kApp / "assets" / "sub");
  fs::create_directories(kSecret.parent_path());
  write(kApp / "bindings.json", "[]");
  write(kApp / "assets" / "a.png", "png");
  write(kSecret, kSecretText);
  fs::create_directory_symlink("../outside", kApp / "escape");
}

bool under(const fs::path& base, const fs::path& path) {
  const std::string b = base.string(), p = path.string();
  return p == b || (p.size() > b.size() && p.compare(0, b.size(), b) == 0 && p[b.size()] == '/');
}

// Both views of a path must stay in <root>: the text the scope matches and what open() would get.
bool safe_to_run(const std::string& text) {
  const fs::path full = fs::path(text).lexically_normal();
  const fs::path os_view = fs::path(text.substr(0, text.find('\0'))).lexically_normal();
  std::error_code ec;
  const fs::path physical = fs::weakly_canonical(os_view, ec);
  return full.is_absolute() && os_view.is_absolute() && under(kRoot, full) && under(kRoot, os_view) && !ec &&
         under(kRoot, physical);
}

void check_secret_kept() {
  std::ifstream in(kSecret, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text != kSecretText) fault("a file command changed or removed a file outside the file scope");
}

void run_fs(const std::string& command, const nlohmann::json& args) {
  // The path the command would work on, worked out as the page means it.
  if (args.is_object() && args.contains("path") && args["path"].is_string()) {
    std::string target = args["path"].get<std::string>();
    const bool app_base = args.contains("base") && args["base"] == "appData";
    if (app_base) target = (kApp / target).string();
    if (!safe_to_run(target)) {
      const std::string os_view = target.substr(0, target.find('\0'));
      std::error_code ec;
      const fs::path physical = fs::weakly_canonical(fs::path(os_view).lexically_normal(), ec);
      // A name longer than the system allows is refused by the system itself: not a way out.
      const bool too_long = ec == std::errc::filename_too_long;
      if (!args["path"].get<std::string>().empty() && world->scope.allows(target) && !too_long &&
          (ec || !under(kApp, physical)))
        fault("the file scope admitted a path the system would open outside it: " + hex(target));
      return;
    }
  }
  reset_folder();
  nlohmann::json answer;
  try {
    answer = world->fs_commands.run(command, args);
  } catch (const shell::FsError&) {
    check_secret_kept();
    return;
  }
  check_secret_kept();
  if (answer.is_string() && answer.get<std::string>() == kSecretText) fault("read a file outside the file scope");
  if (answer.is_array())
    for (const auto& entry : answer)
      if (entry.is_object() && entry.value("name", std::string()) == "secret.txt")
        fault("listed a folder outside the file scope");
  (void)answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A service's synchronous handling: answered exactly once, and the answer serialises as the bridge sends it.
void run_service(shell::Service& service, const std::string& command, const shell::Invocation& call) {
  int answers = 0;
  shell::Responder reply([&](bool, const nlohmann::json& value) {
    ++answers;
    (void)value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  });
  bool handled = false;
  try {
    handled = service.handle(command, call, reply);
  } catch (const std::exception&) {
    return;  // the bridge rejects the call with the exception's text
  }
  if (handled && answers != 1) fault("a handled call was not answered exactly once: " + command);
  if (!handled && answers != 0) fault("an unhandled call was answered: " + command);
}

const char* const kCommands[] = {
    "fs.mkdir", "fs.read_text_file", "fs.write_text_file", "fs.write_file", "fs.read_dir", "fs.remove", "fs.exists",
    "path.resolve_directory", "global-shortcut.register", "global-shortcut.unregister",
    "global-shortcut.is_registered", "global-shortcut.unregister_all", "dialog.save", "bridge.admit",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  static QCoreApplication app(*argc, *argv);
  world = new World;
  world->path.initialise(world->shell);
  world->shortcuts.initialise(world->shell);
  reset_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string name = kCommands[data[0] % std::size(kCommands)];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  // As the bridge reads them: text that is not JSON is rejected before any service sees it.
  shell::Invocation call;
  call.command = name;
  call.window_label = "main";
  call.origin = "zentu://localhost";
  call.args = nlohmann::json::parse(text, nullptr, false);
  if (call.args.is_discarded()) return 0;

  const std::string service = name.substr(0, name.find('.'));
  const std::string command = name.substr(name.find('.') + 1);
  const nlohmann::json& args = call.args;

  if (service == "fs") {
    if (shell::FsCommands::knows(command)) run_fs(command, args);
    if (args.is_object() && args.contains("data") && args["data"].is_string()) {
      try {
        const std::string bytes = shell::decode_base64(args["data"].get<std::string>());
        if (bytes.size() > args["data"].get<std::string>().size()) fault("Base64 decoded to more bytes than it holds");
      } catch (const shell::FsError&) {
      }
    }
  } else if (service == "path") {
    run_service(world->path, command, call);
  } else if (service == "global-shortcut") {
    run_service(world->shortcuts, command, call);
    for (const char* key : {"shortcuts", "shortcut"}) {
      if (!args.is_object() || !args.contains(key)) continue;
      const nlohmann::json list = args[key].is_array() ? args[key] : nlohmann::json::array({args[key]});
      for (const auto& item : list) {
        if (!item.is_string()) continue;
        std::string error;
        const auto accelerator = shell::parse_accelerator(item.get<std::string>(), error);
        if (!accelerator && error.empty()) fault("an accelerator refused without a reason");
      }
    }
  } else if (service == "dialog") {
    try {
      (void)shell::dialog_filter_text(args.is_object() && args.contains("filters") ? args["filters"] : nlohmann::json());
    } catch (const nlohmann::json::exception&) {
      // Thrown inside a service's handle(), the bridge turns it into a rejection.
    }
  } else if (service == "bridge" && args.is_object()) {
    auto text_of = [&](const char* key) {
      return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
    };
    const std::string run_key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const std::string served = "zentu://localhost";
    const std::string page = shell::origin_of_url(QString::fromStdString(text_of("url")));
    const bool admitted = !shell::admit_call(text_of("key"), run_key, text_of("origin"), page, served);
    if (admitted && (text_of("key") != run_key || text_of("origin") != served || page != served))
      fault("the bridge admitted a call with a wrong key or origin");
  }
  return 0;
}
