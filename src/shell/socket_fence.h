#pragma once
// Keeps the engine's own sockets on this machine, below anything a page can script. The engine's network
// service runs inside this process, and every datagram it sends (peer connections' candidates, discovery and
// relay requests, answers to connectivity checks, name lookups) and every connection it opens goes through
// the C library's sendto, send, sendmsg, sendmmsg and connect. This file defines those for the process:
// while the fence is up, a datagram for a place beyond this machine is dropped as if the network had lost it
// (the sender goes on, and a socket that also serves a viewer on this machine stays open), and a connection
// to such a place fails with "network unreachable". A datagram socket may still be pointed at such a place
// (that sends nothing; the engine does it to learn its default route's address), but what it sends there
// is dropped, as is a datagram of an internet socket addressed by any family but its own two (the kernel
// sends one addressed as AF_UNSPEC all the same). The list of this machine's addresses follows the kernel's
// notifications, so an address that leaves gets nothing from that moment on. This machine is the loopback
// addresses 127.0.0.1 and ::1 and the addresses of its own interfaces; the rest of 127/8 is not (it stands for
// the outside in tests, and nothing of the page's listens there).
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace shell {

// One address of this machine: 4 bytes (IPv4) or 16 (IPv6).
using MachineAddress = std::vector<std::uint8_t>;

// Pure decision for one destination: true when `address` (of `length` bytes) is not an internet address
// (a local socket, say), names the loopback 127.0.0.1 or ::1 (an IPv4 address mapped into IPv6 counts as
// that IPv4 address), or names one of `own`. A null address is a socket's connected peer, already judged at
// its connect, and passes.
bool destination_on_machine(const sockaddr* address, socklen_t length, const std::vector<MachineAddress>& own);

// The addresses of this machine's interfaces now.
std::vector<MachineAddress> machine_addresses();

class SocketFence {
 public:
  // Raises the fence for the whole process; calls are counted from here on.
  static void start();
  // Lowers it: everything passes again.
  static void stop();
  static bool up();
  // Datagrams dropped and connections refused since the process started.
  static std::uint64_t held_back();
};

}  // namespace shell
