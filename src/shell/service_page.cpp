/*
 * Passes the page's own state between the page and the window its call came from; the service
 * itself holds nothing. An incoming state is checked before the window gets it, and what the check
 * finds wrong goes back as the rejection text.
 */
#include "shell/service_page.h"

#include "shell/window.h"

namespace shell {

std::optional<nlohmann::json> page_state_argument(const nlohmann::json& args, std::string& error) {
  if (!args.is_object() || !args.contains("state")) {
    error = "invalid args `state` for command `set_state`: command set_state missing required key state";
    return std::nullopt;
  }
  const nlohmann::json& state = args.at("state");
  if (!state.is_object()) {
    error = "invalid args `state` for command `set_state`: expected an object";
    return std::nullopt;
  }
  // Measured on the compact JSON form, so spacing in the page's message does not count; exactly
  // 4096 bytes still pass.
  if (state.dump().size() > PageService::kMaxStateBytes) {
    error = "invalid args `state` for command `set_state`: more than " + std::to_string(PageService::kMaxStateBytes) +
            " bytes";
    return std::nullopt;
  }
  return state;
}

bool PageService::handle(const std::string& command, const Invocation& call, const Responder& reply) {
  if (command != "set_state" && command != "revived_state") return false;
  // Held on the shell's own window the call came from; a call from anywhere else has nowhere to keep it.
  auto* window = qobject_cast<Window*>(call.window);
  // Null both for no window and for one of another class. The rejection returns true too: false
  // means the command belongs elsewhere.
  if (!window) {
    reply.reject("command " + command + " needs a window of the shell");
    return true;
  }
  if (command == "revived_state") {
    reply.resolve(window->take_revived_state());
    return true;
  }
  std::string error;
  std::optional<nlohmann::json> state = page_state_argument(call.args, error);
  if (!state) {
    reply.reject(error);
    return true;
  }
  window->keep_page_state(std::move(*state));
  reply.resolve(nullptr);
  return true;
}

std::unique_ptr<Service> make_page_service() { return std::make_unique<PageService>(); }

}  // namespace shell
