#include "host/engine_switches.h"

#include <malloc.h>

#include <cstdlib>

namespace host {

namespace {

// What keeps the engine's own roads on this machine, beside the request guard, which sees only requests
// that travel as URL loads.
std::vector<std::string> network_switches() {
  return {
      // WebTransport speaks QUIC from the network process; no request guard ever sees it. The pickers of
      // the file system access interface open the engine's own file dialog, beside the host's and its scope.
      "--disable-blink-features=WebTransport,FileSystemAccess,FileSystemAccessLocal",
      // Every HTTP and WebSocket connection beyond the loopback names goes to a proxy that is not there. A
      // redirect the engine follows before the request guard's refusal lands fails at the proxy rather than
      // reaching the place it names; the loopback names alone go direct (the engine's implicit loopback
      // bypass would let all of 127/8 through).
      "--proxy-server=http://127.0.0.1:9",
      "--proxy-bypass-list=<-loopback>;127.0.0.1;localhost;[::1]",
      // No name is looked up but the loopback's, whose addresses the rule would hold too: the page reaches
      // nothing else, and a name given to a peer connection's server would otherwise be asked of the system's
      // name server (from inside the C library, where the socket fence does not reach).
      "--host-resolver-rules=\"MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1, EXCLUDE ::1\"",
      // Peer connections name this machine's addresses plainly instead of by a multicast DNS name, which
      // the other end would have to ask the local network for (the page gets no discovery servers).
      "--disable-features=WebRtcHideLocalIpsWithMdns",
  };
}

}  // namespace

std::vector<std::string> engine_switches() {
  std::vector<std::string> all = {
      // The engine blocks WebGL on software GL, and the vision runtime cannot read a video frame without
      // WebGL, even on its CPU delegate.
      "--ignore-gpu-blocklist",
      // Speech synthesis through the system's speech-dispatcher.
      "--enable-speech-dispatcher",
      // The sound mix must run before the user's first click, or a recording started by a system-wide
      // shortcut records nothing.
      "--autoplay-policy=no-user-gesture-required",
  };
  for (std::string& s : network_switches()) all.push_back(std::move(s));
  return all;
}

std::vector<std::string> held_engine_switches() { return network_switches(); }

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
