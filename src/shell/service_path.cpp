/*
 * Answers one command with the application-data folder, which initialise copies from the shell; it
 * has to run before handle, or the answer is an empty path.
 */
#include "shell/service_path.h"

#include "shell/shell_context.h"

namespace shell {

void PathService::initialise(ShellContext& shell) { app_data_ = shell.app_data_dir(); }

bool PathService::handle(const std::string& command, const Invocation& call, const Responder& reply) {
  if (command != "resolve_directory") return false;
  const nlohmann::json& args = call.args;
  // The order matters: looking up a missing key in a const JSON object is undefined, so contains
  // comes first.
  if (!args.is_object() || !args.contains("directory") || !args["directory"].is_string()) {
    reply.reject("invalid args `directory` for command `resolve_directory`: command resolve_directory missing required key directory");
    return true;
  }
  const std::string directory = args["directory"].get<std::string>();
  // Compared exactly: "appdata" is rejected.
  if (directory != "appData") {
    reply.reject("unknown base directory: " + directory);
    return true;
  }
  reply.resolve(app_data_.string());
  return true;
}

std::unique_ptr<Service> make_path_service() { return std::make_unique<PathService>(); }

}  // namespace shell
