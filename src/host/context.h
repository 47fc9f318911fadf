#pragma once
// The built-in configuration of Zentu, assembled into the application context.
#include "shell/app_context.h"
#include "shell/embedded_files.h"

namespace host {

// Every value is fixed at build time; nothing is read from outside. Throws when a built-in value does
// not parse (which, with these values, cannot happen in the released program).
shell::AppContext build_context(const shell::EmbeddedTable& table);

// Runs on the context thread: builds and returns the context.
shell::AppContext context_thread_body(const shell::EmbeddedTable& table);

}  // namespace host
