#include "shell/core_services.h"

#include "shell/asset_scheme.h"
#include "shell/bridge.h"
#include "shell/service_page.h"
#include "shell/service_path.h"

namespace shell {

// Started in this order before the application's services: the bridge first, so the page's channel is in
// place for every window, then the media URL scheme, then the core "path" commands and the page's own state.
std::vector<std::pair<std::string, std::unique_ptr<Service>>> make_core_services() {
  std::vector<std::pair<std::string, std::unique_ptr<Service>>> core;
  core.emplace_back("bridge", make_bridge_service());
  core.emplace_back("asset-protocol", make_asset_scheme_service());
  core.emplace_back("path", make_path_service());
  core.emplace_back("page", make_page_service());
  return core;
}

}  // namespace shell
