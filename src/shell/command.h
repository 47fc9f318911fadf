#pragma once
// One call of the page into the host: a command name, the calling window and JSON arguments,
// answered once through its responder.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

class QWidget;

namespace shell {

struct Invocation {
  std::string command;       // full name: "set_window_chrome", or "service.command" for a service's commands
  std::string window_label;  // label of the window whose web view called
  std::string origin;        // origin of the calling page, as the web view reports it
  nlohmann::json args;       // the JSON arguments (an object, or anything the page sent)
  QWidget* window = nullptr; // the calling window, when it is one of the shell's windows
};

// Settles the page's promise. Exactly one of resolve or reject takes effect; later calls are ignored.
class Responder {
 public:
  using Send = std::function<void(bool ok, const nlohmann::json& value)>;
  explicit Responder(Send send) : state_(std::make_shared<State>(State{std::move(send), false})) {}
  void resolve(const nlohmann::json& value) const { settle(true, value); }
  void reject(const std::string& error) const { settle(false, nlohmann::json(error)); }
  bool settled() const { return state_->done; }

 private:
  struct State {
    Send send;
    bool done;
  };
  void settle(bool ok, const nlohmann::json& value) const {
    if (state_->done) return;
    state_->done = true;
    if (state_->send) state_->send(ok, value);
  }
  std::shared_ptr<State> state_;
};

// The application's dispatcher: answers a call and returns true, or returns false to leave it unhandled.
using CommandDispatcher = std::function<bool(const Invocation&, const Responder&)>;

}  // namespace shell
