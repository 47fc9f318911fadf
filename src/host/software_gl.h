#pragma once
// The GL the host draws with. On a machine without hardware GL the system's software rasteriser is the one
// place the host still crashes, so the build carries a newer one of its own (scripts/software-gl.sh puts it in
// the folder "software-gl" beside the executable). Before anything loads GL, the host asks a small child
// process (zentu-gl-probe) which renderer the system gives and whether the bundled one works; only when the
// system's is software and the bundled one draws does the host start itself again on the bundled libraries.
// With hardware GL, or without a working folder, the system's drivers are used as before.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace host {

// What one probe said: the renderer and version it read, or why it gave none.
struct GlProbe {
  bool ok = false;
  std::string renderer;
  std::string version;
  std::string failure;
  bool timed_out = false;
};

// A probe run as a child process, with variables added to this process's environment. Its output is read
// until it ends, at most `limit` after start (it is then killed: a hung driver counts as a failure).
class GlProbeRun {
 public:
  GlProbeRun() = default;
  GlProbeRun(const GlProbeRun&) = delete;
  GlProbeRun& operator=(const GlProbeRun&) = delete;
  ~GlProbeRun() { stop(); }

  void start(const std::string& program, const std::map<std::string, std::string>& added);
  GlProbe wait(std::chrono::milliseconds limit);
  // Ends the child if it still runs; nothing after a wait.
  void stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string failure_;
  std::chrono::steady_clock::time_point started_;
};

// llvmpipe and softpipe are Mesa's software rasterisers.
bool is_software_renderer(const std::string& renderer);

// "Mesa 22.3.6" out of a GL version text, or the text itself when it names no Mesa.
std::string gl_library_name(const std::string& version);

// The variables that put the folder's libraries before the system's.
std::map<std::string, std::string> bundled_gl_environment(const std::string& folder, const char* library_path);

enum class GlRoad { system, bundled };

struct GlChoice {
  GlRoad road = GlRoad::system;
  // The line for standard error; empty when nothing needs saying (hardware GL).
  std::string line;
};

// The choice from what the probes said (the bundled probe is not asked about when the system's is hardware).
GlChoice choose_gl(const GlProbe& system, const std::optional<GlProbe>& bundled, const std::string& folder);

// The start-up step: probes when the executable has a folder beside it (without one, it only says so where
// the machine has no GPU device), and on the bundled road replaces this
// process with itself on the bundled libraries (it does not return then). Returns the line to print once the
// host's context is built. Call before anything loads GL or starts a thread.
std::string select_gl();

}  // namespace host
