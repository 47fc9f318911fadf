// The choice of GL: what the probes say decides it, and a probe that fails, hangs or faults costs the host
// nothing but the bundled road. The probes here are small scripts that answer as a driver would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/software_gl.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The braces fill GlProbe by position: ok, renderer, version, failure and timed_out, as the checks
// further down read them. A success carries no failure text, and a failure carries no renderer or
// version.
host::GlProbe answered(const std::string& renderer, const std::string& version) { return {true, renderer, version, "", false}; }
host::GlProbe failed(const std::string& why) { return {false, "", "", why, false}; }

TEST(SoftwareGl, TheChoiceFollowsWhatTheProbesSaid) {
  // This renderer text names neither llvmpipe nor softpipe, and that marks it as hardware here;
  // the version line has the same shape as that of the software ones.
  const auto hardware = answered("AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-21-amd64)",
                                 "4.6 (Compatibility Profile) Mesa 22.3.6");
  const auto system_llvmpipe = answered("llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Compatibility Profile) Mesa 22.3.6");
  const auto system_softpipe = answered("softpipe", "3.3 (Compatibility Profile) Mesa 22.3.6");
  // The version carries a packaging suffix, "25.0.7-2~bpo12+1", while the expected line says "Mesa
  // 25.0.7". So the choice has to cut the version at the dash, and a plain copy of the text would
  // fail the comparison.
  const auto bundled = answered("llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Compatibility Profile) Mesa 25.0.7-2~bpo12+1");
  const std::string folder = "/opt/zentu/software-gl";
  struct Case {
    const char* what;
    host::GlProbe system;
    // Empty means that no answer from the bundled rasteriser was handed over, which is enough when
    // the system's GL is hardware.
    std::optional<host::GlProbe> bundled;
    host::GlRoad road;
    std::string line;
  };
  const std::string software = "gl: no hardware GL on this machine; the window is drawn in software by ";
  // The bundled road needs two things at once: the system's GL answered with a software renderer,
  // and the bundled probe succeeded. If the system's probe failed, the system road stays even
  // though the bundled one would draw, and the line says so. Hardware gives an empty line, so
  // nothing is reported.
  const Case cases[] = {
      {"hardware GL", hardware, std::nullopt, host::GlRoad::system, ""},
      {"hardware GL, the bundled one answering too", hardware, bundled, host::GlRoad::system, ""},
      {"llvmpipe, the bundled one drawing", system_llvmpipe, bundled, host::GlRoad::bundled,
       software + "Mesa 25.0.7 (llvmpipe (LLVM 15.0.6, 256 bits)) from /opt/zentu/software-gl"},
      {"softpipe, the bundled one drawing", system_softpipe, bundled, host::GlRoad::bundled,
       software + "Mesa 25.0.7 (llvmpipe (LLVM 15.0.6, 256 bits)) from /opt/zentu/software-gl"},
      {"llvmpipe, the bundled one faulting", system_llvmpipe, failed("ended by SIGSEGV"), host::GlRoad::system,
       software + "the system's Mesa 22.3.6 (llvmpipe (LLVM 15.0.6, 256 bits)): the bundled rasteriser in "
                  "/opt/zentu/software-gl did not start (ended by SIGSEGV)"},
      {"the system's GL not answering", failed("exit code 3: no GLX configuration for an off-screen buffer"), bundled,
       host::GlRoad::system,
       "gl: the system's GL did not answer (exit code 3: no GLX configuration for an off-screen buffer); it is used as it is"},
  };
  for (const Case& c : cases) {
    const host::GlChoice choice = host::choose_gl(c.system, c.bundled, folder);
    EXPECT_EQ(choice.road, c.road) << c.what;
    EXPECT_EQ(choice.line, c.line) << c.what;
  }
}

TEST(SoftwareGl, TheBundledLibrariesComeBeforeTheUsersOwn) {
  // The loader searches LD_LIBRARY_PATH from left to right, so the bundled folder must stand first
  // or a library of the same name in the user's folder would be loaded in its place.
  const auto env = host::bundled_gl_environment("/b/software-gl", "/home/u/lib");
  EXPECT_EQ(env.at("LD_LIBRARY_PATH"), "/b/software-gl/root/usr/lib/x86_64-linux-gnu:/home/u/lib");
  EXPECT_EQ(env.at("LIBGL_DRIVERS_PATH"), "/b/software-gl/root/usr/lib/x86_64-linux-gnu/dri");
  // Without a value from the user the path must end with no colon: the loader reads an empty entry
  // as the current directory and would look for libraries there.
  EXPECT_EQ(host::bundled_gl_environment("/b/software-gl", nullptr).at("LD_LIBRARY_PATH"),
            "/b/software-gl/root/usr/lib/x86_64-linux-gnu");
  EXPECT_EQ(host::bundled_gl_environment("/b/software-gl", "").at("LD_LIBRARY_PATH"),
            "/b/software-gl/root/usr/lib/x86_64-linux-gnu");
}

// Gives each test a folder of its own, named after the process so that test programs running side
// by side do not share scripts, and removes it with everything in it afterwards.
class ProbeRun : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = fs::temp_directory_path() / ("zentu-gl-probe-" + std::to_string(getpid())); fs::create_directories(folder_); }
  void TearDown() override { fs::remove_all(folder_); }

  std::string script(const std::string& name, const std::string& body) {
    const fs::path path = folder_ / name;
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement. Were it still open for writing, Linux could refuse to execute it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  fs::path folder_;
};

TEST_F(ProbeRun, ReadsTheRendererAndGivesTheProbeTheAddedVariables) {
  // The first line printed is taken as the renderer and the second as the version. The shell
  // expands the variable within the double quotes, so the renderer shows whether the added
  // variable reached the probe.
  const std::string probe = script("answers", "echo \"renderer on $ZENTU_TEST_GL\"\necho '4.6 Mesa 25.0.7'");
  host::GlProbeRun run;
  run.start(probe, {{"ZENTU_TEST_GL", "the bundled"}});
  const host::GlProbe said = run.wait(20s);
  EXPECT_TRUE(said.ok) << said.failure;
  EXPECT_EQ(said.renderer, "renderer on the bundled");
  EXPECT_EQ(said.version, "4.6 Mesa 25.0.7");
}

TEST_F(ProbeRun, AProbeThatFailsFaultsOrHangsIsAFailureWithItsReason) {
  struct Case {
    const char* body;
    std::string failure;
  };
  // Text on the error stream is joined to the exit code, a signal is given by name, and a single
  // line of output with exit code 0 still fails. The last script uses exec, so the sleep takes
  // over the shell's process and ending that process leaves no child behind.
  const Case cases[] = {
      {"echo 'no GLX configuration for an off-screen buffer' >&2; exit 3", "exit code 3: no GLX configuration for an off-screen buffer"},
      {"kill -SEGV $$", "ended by SIGSEGV"},
      {"echo 'llvmpipe'", "no renderer given"},
      {"exec sleep 30", "no answer within 1 s"},
  };
  int n = 0;
  for (const Case& c : cases) {
    host::GlProbeRun run;
    run.start(script("probe" + std::to_string(n++), c.body), {});
    const host::GlProbe said = run.wait(1s);
    EXPECT_FALSE(said.ok) << c.body;
    EXPECT_EQ(said.failure, c.failure) << c.body;
    EXPECT_EQ(said.timed_out, c.failure.starts_with("no answer")) << c.body;
  }
  // One that answered while another was waited on is read, even once its limit has passed; one that
  // never stops writing still ends at its limit.
  host::GlProbeRun answered;
  // The script finishes at once, but the sleep of 1.5 s outlasts the 1 s given to the wait. Output
  // already there must therefore be read before the time is judged.
  answered.start(script("answered", "echo llvmpipe; echo '4.5 Mesa 22.3.6'"), {});
  std::this_thread::sleep_for(1500ms);
  const host::GlProbe late = answered.wait(1s);
  EXPECT_TRUE(late.ok) << late.failure;
  EXPECT_EQ(late.renderer, "llvmpipe");
  host::GlProbeRun endless;
  // Output is ready at every look, so the limit has to be checked between reads too, not just when
  // the probe is silent.
  endless.start(script("endless", "exec yes llvmpipe"), {});
  EXPECT_TRUE(endless.wait(1s).timed_out);

  host::GlProbeRun missing;
  // A program that cannot be started is reported by the wait, like the other failures. Finding the
  // prefix at position 0 leaves the reason after it open.
  missing.start((folder_ / "not-there").string(), {});
  EXPECT_EQ(missing.wait(1s).failure.rfind("cannot start ", 0), 0u);
}

}  // namespace
