#include "host/software_gl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <vector>

extern char** environ;

namespace host {

namespace {

// Set by the host for the process it replaces itself with: the choice is made, and this is its line.
constexpr const char* kChosen = "ZENTU_GL_CHOSEN";
constexpr const char* kFolderName = "software-gl";
constexpr const char* kProbeName = "zentu-gl-probe";
constexpr const char* kLibraries = "/root/usr/lib/x86_64-linux-gnu";
// A probe needs about half a second of CPU (mostly loading the rasteriser and its compiler), which a machine
// under a load of 100 on eight cores stretched to 4-21 s; one that takes a minute has hung in its driver.
constexpr std::chrono::seconds kProbeLimit{60};

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (line.size() > 200) line.resize(200);
  return line;
}

// Only printable ASCII, one line: the text goes to standard error as it is.
std::string printable(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c >= 0x20 && c < 0x7f) out.push_back(c);
  if (out.size() > 400) out.resize(400);
  return out;
}

std::string executable_folder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Starts this executable again, with the same command line, in the environment as it now is.
void exec_self() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\0', at);
    args.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (args.empty()) args.push_back("zentu");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stderr);
  execv("/proc/self/exe", argv.data());
}

// Hardware GL goes through a kernel driver's device: Mesa's through a DRM node, NVIDIA's own through its
// control device. Without either, the system's GL can only be software, and its probe can be spared.
bool may_have_hardware_gl() {
  std::error_code ignored;
  if (!std::filesystem::is_empty("/dev/dri", ignored) && !ignored) return true;
  return std::filesystem::exists("/dev/nvidiactl", ignored);
}

}  // namespace

void GlProbeRun::start(const std::string& program, const std::map<std::string, std::string>& added) {
  stop();
  failure_.clear();
  started_ = std::chrono::steady_clock::now();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!added.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : added) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    failure_ = std::string("no pipe: ") + std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // Its complaints go to the same pipe, after the two lines it prints when it succeeds.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    pid_ = -1;
    close(fds[0]);
    failure_ = "cannot start " + program + ": " + std::strerror(spawned);
    return;
  }
  out_ = fds[0];
}

GlProbe GlProbeRun::wait(std::chrono::milliseconds limit) {
  GlProbe probe;
  if (pid_ < 0) {
    probe.failure = failure_.empty() ? "not started" : failure_;
    return probe;
  }
  std::string output;
  bool timed_out = false;
  // Past the limit, what is already waiting is still read (a probe that ended while another was waited on
  // has answered), a few reads at most.
  int late_reads = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started_ + limit - std::chrono::steady_clock::now());
    if (left.count() <= 0 && ++late_reads > 16) {
      timed_out = true;
      break;
    }
    pollfd p{out_, POLLIN, 0};
    const int ready = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // Nothing within the limit, or no way to wait for it.
      if (ready < 0 || left.count() <= 0 || std::chrono::steady_clock::now() >= started_ + limit) {
        timed_out = true;
        break;
      }
      continue;
    }
    char buffer[1024];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output.size() < 16384) output.append(buffer, static_cast<size_t>(n));
  }
  if (timed_out) kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  close(out_);
  out_ = -1;

  if (timed_out) {
    probe.timed_out = true;
    probe.failure = "no answer within " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
  } else if (WIFSIGNALED(status)) {
    probe.failure = std::string("ended by ") + (sigabbrev_np(WTERMSIG(status)) ? "SIG" + std::string(sigabbrev_np(WTERMSIG(status))) : "a signal");
  } else if (WEXITSTATUS(status) != 0) {
    probe.failure = "exit code " + std::to_string(WEXITSTATUS(status)) + (output.empty() ? "" : ": " + first_line(output));
  } else {
    const size_t nl = output.find('\n');
    probe.renderer = output.substr(0, nl);
    probe.version = nl == std::string::npos ? "" : first_line(output.substr(nl + 1));
    probe.ok = !probe.renderer.empty() && !probe.version.empty();
    if (!probe.ok) probe.failure = "no renderer given";
  }
  return probe;
}

void GlProbeRun::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  if (out_ >= 0) close(out_);
  out_ = -1;
}

bool is_software_renderer(const std::string& renderer) {
  static const std::regex software("llvmpipe|softpipe", std::regex::icase);
  return std::regex_search(renderer, software);
}

std::string gl_library_name(const std::string& version) {
  static const std::regex mesa("Mesa [0-9][0-9.]*[0-9]");
  std::smatch m;
  if (std::regex_search(version, m, mesa)) return m.str();
  return version.empty() ? "Mesa" : version;
}

std::map<std::string, std::string> bundled_gl_environment(const std::string& folder, const char* library_path) {
  const std::string libraries = folder + kLibraries;
  const std::string before = library_path && *library_path ? std::string(":") + library_path : "";
  return {{"LD_LIBRARY_PATH", libraries + before}, {"LIBGL_DRIVERS_PATH", libraries + "/dri"}};
}

GlChoice choose_gl(const GlProbe& system, const std::optional<GlProbe>& bundled, const std::string& folder) {
  if (!system.ok) return {GlRoad::system, "gl: the system's GL did not answer (" + printable(system.failure) + "); it is used as it is"};
  if (!is_software_renderer(system.renderer)) return {GlRoad::system, ""};
  const std::string in_software = "gl: no hardware GL on this machine; the window is drawn in software by ";
  if (bundled && bundled->ok) {
    return {GlRoad::bundled,
            in_software + printable(gl_library_name(bundled->version) + " (" + bundled->renderer + ") from " + folder)};
  }
  const std::string why = bundled ? bundled->failure : "not tried";
  return {GlRoad::system, in_software + printable("the system's " + gl_library_name(system.version) + " (" + system.renderer +
                                                  "): the bundled rasteriser in " + folder + " did not start (" + why + ")")};
}

std::string select_gl() {
  if (const char* chosen = std::getenv(kChosen)) {
    const std::string line = printable(chosen);
    unsetenv(kChosen);
    return line;
  }
  // Without a display the window system fails on its own, and says so.
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "";
  const std::string here = executable_folder();
  const std::string folder = here + "/" + kFolderName;
  if (here.empty() || !is_folder(folder)) {
    // Nothing to choose from; where no GPU device exists the fallback is certain, and is said without a probe.
    return may_have_hardware_gl() ? "" : "gl: no GPU device on this machine; the window is drawn in software by the system's Mesa";
  }

  const std::string program = here + "/" + kProbeName;
  const auto added = bundled_gl_environment(folder, std::getenv("LD_LIBRARY_PATH"));
  // The two probes run at once: where the system's turns out to be software, the host has waited for one.
  GlProbeRun system_run, bundled_run;
  bundled_run.start(program, added);
  GlProbe system;
  if (may_have_hardware_gl()) {
    system_run.start(program, {});
    system = system_run.wait(kProbeLimit);
    if (system.ok && !is_software_renderer(system.renderer)) return choose_gl(system, std::nullopt, folder).line;
  }
  const GlProbe bundled = bundled_run.wait(kProbeLimit);
  if (!system.ok && system.failure.empty()) {
    system = {true, "llvmpipe", "", ""};
    if (!bundled.ok && !bundled.timed_out) {
      // Only to say which one the window is drawn with; a machine too busy for one probe is spared a second.
      system_run.start(program, {});
      if (GlProbe asked = system_run.wait(kProbeLimit); asked.ok) system = asked;
    }
  }
  const GlChoice choice = choose_gl(system, bundled, folder);
  if (choice.road != GlRoad::bundled) return choice.line;

  std::map<std::string, std::optional<std::string>> before;
  for (const auto& [name, value] : added) {
    const char* was = std::getenv(name.c_str());
    before[name] = was ? std::optional<std::string>(was) : std::nullopt;
    setenv(name.c_str(), value.c_str(), 1);
  }
  setenv(kChosen, choice.line.c_str(), 1);
  exec_self();
  // Still here: the bundled libraries are in the environment but not loaded; nothing has loaded GL yet.
  const int err = errno;
  for (const auto& [name, was] : before) was ? setenv(name.c_str(), was->c_str(), 1) : unsetenv(name.c_str());
  unsetenv(kChosen);
  GlProbe failed;
  failed.failure = std::string("cannot start the host again: ") + std::strerror(err);
  return choose_gl(system, failed, folder).line;
}

}  // namespace host
