#pragma once
// The "path" service: resolves the application-data folder ($XDG_DATA_HOME/<identifier>).
// Commands: "path.resolve_directory" with {"directory": "appData"} answers the folder's absolute path.
#include <filesystem>
#include <memory>

#include "shell/service.h"

namespace shell {

class PathService final : public Service {
 public:
  void initialise(ShellContext& shell) override;
  bool handle(const std::string& command, const Invocation& call, const Responder& reply) override;

 private:
  std::filesystem::path app_data_;
};

std::unique_ptr<Service> make_path_service();

}  // namespace shell
