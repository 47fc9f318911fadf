#include "host/engine_switches.h"

#include <malloc.h>

#include <cstdlib>

namespace host {

std::vector<std::string> engine_switches() {
  return {
      // The engine blocks WebGL on software GL, and the vision runtime cannot read a video frame without
      // WebGL, even on its CPU delegate.
      "--ignore-gpu-blocklist",
      // Speech synthesis through the system's speech-dispatcher.
      "--enable-speech-dispatcher",
      // The sound mix must run before the user's first click, or a recording started by a system-wide
      // shortcut records nothing.
      "--autoplay-policy=no-user-gesture-required",
  };
}

void limit_malloc_arenas() {
  // Every thread that allocates gets an arena of its own, up to eight per core, and pages freed inside an
  // arena are seldom returned. The page's renderer runs dozens of threads (workers, compositor, media,
  // compilers); measured with the camera and both trackers, two arenas hold about 80 MiB less for it and
  // paint as fast. The engine's processes inherit the variable; a value the user set is kept.
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  setenv("MALLOC_ARENA_MAX", "2", 0);
  mallopt(M_ARENA_MAX, 2);
}

}  // namespace host
