#pragma once
// The shell's own core pieces (bridge, permission layer, media scheme, path service), started before the
// application's registered services. core_services.cpp lists them; each is a Service, and each may
// reach the running shell through ShellContext (shell/shell_context.h).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/service.h"

namespace shell {

std::vector<std::pair<std::string, std::unique_ptr<Service>>> make_core_services();

}  // namespace shell
