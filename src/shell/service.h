#pragma once
// A service of the shell: registered by name, initialised in registration order once the shell is built,
// and handed the calls of its own commands ("name.command") after the permission layer admitted them.
#include <string>

#include "shell/command.h"

namespace shell {

class ShellContext;  // what a service may reach of the running shell (windows, scopes, channels)

class Service {
 public:
  virtual ~Service() = default;
  virtual void initialise(ShellContext& shell) = 0;
  // Handles `command` (the part after "name."); returns false when the service has no such command.
  virtual bool handle(const std::string& command, const Invocation& call, const Responder& reply) = 0;
  // Called when the shell shuts down, before the event loop ends.
  virtual void stop() {}
};

}  // namespace shell
