#pragma once
// The program's entry after the runtime's start, and the start-up routine that assembles and runs the shell.
namespace host {

// Calls run_desktop_shell; never returns.
[[noreturn]] void app_main();

// Registers the services, the dispatcher and the setup hook, builds the context on its own thread, builds
// and runs the shell, and ends the process with the event loop's exit code (101 for a fatal start-up error).
[[noreturn]] void run_desktop_shell();

}  // namespace host
