#pragma once
// The "page" service: what the page says of itself, so that a page brought back after its process died can
// go on where the last one was. The shell holds it in memory only, on the calling window, and knows nothing
// of what it means.
// Commands:
//   "page.set_state" {"state": an object, at most kMaxStateBytes as JSON}: replaces what the window holds.
//   "page.revived_state": what the page held when its process died and the window brought it back; answered
//   once (null afterwards, and for a page that was not brought back).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/service.h"

namespace shell {

class PageService final : public Service {
 public:
  static constexpr std::size_t kMaxStateBytes = 4096;

  void initialise(ShellContext&) override {}
  bool handle(const std::string& command, const Invocation& call, const Responder& reply) override;
};

// The state an argument list carries, or the rejection text in `error`.
std::optional<nlohmann::json> page_state_argument(const nlohmann::json& args, std::string& error);

std::unique_ptr<Service> make_page_service();

}  // namespace shell
