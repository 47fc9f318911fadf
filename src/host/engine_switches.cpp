#include "host/engine_switches.h"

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

}  // namespace host
