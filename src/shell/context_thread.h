#pragma once
// Runs a function on a thread of its own with an 8 MiB stack and waits for its result.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

#include "shell/app_context.h"

namespace shell {

inline constexpr std::size_t kContextThreadStack = 0x800000;

struct ThreadStartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs `body` on a new thread named `thread_name` (the system keeps 15 bytes of it) with an 8 MiB stack and
// returns its context. Throws ThreadStartError ("unable to create thread with 8MiB stack: <reason>") when the
// thread cannot start. When `body` throws, one line goes to stderr and the process ends at once with 101.
AppContext run_context_thread(const std::string& thread_name, const std::function<AppContext()>& body);

}  // namespace shell
