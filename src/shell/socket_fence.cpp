#include "shell/socket_fence.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace shell {

namespace {

std::atomic<bool> g_up{false};
std::atomic<std::uint64_t> g_held{0};

// The machine's addresses change (a network comes up, an address is moved off it). The kernel tells of each
// change on `watch` before the command that made it returns, so a send judged after the change finds the
// news waiting and reads the list again: no datagram reaches an address that has just left. Without the
// notifications (no netlink socket could be had) the list is read before every send it decides.
struct OwnAddresses {
  std::mutex lock;
  std::vector<MachineAddress> list;
  int watch = -1;
};

int open_address_watch() {
  const int fd = static_cast<int>(syscall(SYS_socket, AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (fd < 0) return -1;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (syscall(SYS_bind, fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the kernel told of an address change since the last look; what it told is read away.
bool addresses_changed(int watch) {
  bool changed = false;
  char buffer[8192];
  for (;;) {
    const ssize_t n = syscall(SYS_recvfrom, watch, buffer, sizeof buffer, MSG_DONTWAIT, nullptr, nullptr);
    if (n > 0) changed = true;
    else if (n < 0 && errno == EINTR) continue;
    else if (n < 0 && errno == ENOBUFS) changed = true;  // news was lost: the list is stale all the same
    else return changed;
  }
}
OwnAddresses& own_addresses() {
  static OwnAddresses* own = new OwnAddresses;  // never destroyed: senders may run while the process ends
  return *own;
}

// Datagram sockets pointed at an internet address other than the loopback: a place beyond this machine,
// or one of its own addresses, which may leave it while the socket stays pointed there. Pointing one sends
// nothing (the engine does it to learn which of its addresses the default route uses), so it is let
// through, and what is sent on it without an address is judged when it is sent. An entry outlives its
// socket; it is only a reason to look at the socket's peer again.
struct PointedBeyond {
  std::mutex lock;
  std::vector<int> fds;
};
PointedBeyond& pointed_beyond() {
  static PointedBeyond* pointed = new PointedBeyond;
  return *pointed;
}
std::atomic<bool> g_any_pointed{false};

// Reading the interfaces talks to the kernel over a socket of the C library's own; no fence check is
// wanted for it, nor for anything else this thread does meanwhile.
thread_local bool t_inside = false;

bool is_v4_mapped(const in6_addr& a) {
  static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.s6_addr, prefix, sizeof prefix) == 0;
}

// The destination as bytes (4 for IPv4, also when mapped into IPv6; 16 for IPv6); empty when it is not an
// internet address.
MachineAddress destination_bytes(const sockaddr* address, socklen_t length) {
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&v4->sin_addr);
    return MachineAddress(b, b + 4);
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    const std::uint8_t* b = v6->sin6_addr.s6_addr;
    if (is_v4_mapped(v6->sin6_addr)) return MachineAddress(b + 12, b + 16);
    return MachineAddress(b, b + 16);
  }
  return {};
}

bool is_internet(const sockaddr* address) {
  return address->sa_family == AF_INET || address->sa_family == AF_INET6;
}

int socket_family(int fd) {
  int family = AF_UNSPEC;
  socklen_t length = sizeof family;
  return syscall(SYS_getsockopt, fd, SOL_SOCKET, SO_DOMAIN, &family, &length) == 0 ? family : AF_UNSPEC;
}

// Whether a datagram for `address`, or a connection to it, may go from `fd`. A datagram of an internet
// socket is judged by an internet address only: the kernel sends one addressed as AF_UNSPEC to the address
// it carries, so any other family is dropped there; other sockets (local ones) are not the fence's concern.
bool allowed_now(int fd, const sockaddr* address, socklen_t length, bool count = true, bool sending = true) {
  if (!g_up.load(std::memory_order_relaxed) || t_inside) return true;
  bool ok = destination_on_machine(address, length, {});  // the loopback, or no internet address
  if (ok && sending && length >= static_cast<socklen_t>(sizeof(sa_family_t)) && !is_internet(address)) {
    const int family = socket_family(fd);
    ok = family != AF_INET && family != AF_INET6;
  } else if (!ok && length >= static_cast<socklen_t>(sizeof(sa_family_t)) && is_internet(address)) {
    t_inside = true;
    OwnAddresses& own = own_addresses();
    {
      std::lock_guard guard(own.lock);
      if (own.watch < 0 || addresses_changed(own.watch)) own.list = machine_addresses();
      ok = destination_on_machine(address, length, own.list);
    }
    t_inside = false;
  }
  if (!ok && count) g_held.fetch_add(1, std::memory_order_relaxed);
  return ok;
}

void count_held() { g_held.fetch_add(1, std::memory_order_relaxed); }

void mark_pointed(int fd, bool beyond) {
  PointedBeyond& p = pointed_beyond();
  std::lock_guard guard(p.lock);
  auto it = std::find(p.fds.begin(), p.fds.end(), fd);
  if (beyond && it == p.fds.end()) p.fds.push_back(fd);
  if (!beyond && it != p.fds.end()) p.fds.erase(it);
  g_any_pointed.store(!p.fds.empty());
}

bool is_datagram_socket(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return syscall(SYS_getsockopt, fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
}

// Whether a datagram sent on `fd` without an address, so to its connected peer, may go.
bool peer_allowed_now(int fd) {
  if (!g_up.load(std::memory_order_relaxed) || t_inside || !g_any_pointed.load(std::memory_order_relaxed)) return true;
  {
    PointedBeyond& p = pointed_beyond();
    std::lock_guard guard(p.lock);
    if (std::find(p.fds.begin(), p.fds.end(), fd) == p.fds.end()) return true;
  }
  // The number may since belong to another kind of socket (a connection accepted here, say): not judged.
  if (!is_datagram_socket(fd)) {
    mark_pointed(fd, false);
    return true;
  }
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (syscall(SYS_getpeername, fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return true;  // not connected: the kernel refuses the send itself
  const auto* at = reinterpret_cast<sockaddr*>(&peer);
  // Pointed at the loopback since (or a new socket under the number): nothing left to judge.
  if (destination_on_machine(at, length, {})) {
    mark_pointed(fd, false);
    return true;
  }
  return allowed_now(fd, at, length);
}

}  // namespace

bool destination_on_machine(const sockaddr* address, socklen_t length, const std::vector<MachineAddress>& own) {
  if (address == nullptr) return true;
  if (length < static_cast<socklen_t>(sizeof(sa_family_t))) return false;
  if (!is_internet(address)) return true;
  const MachineAddress bytes = destination_bytes(address, length);
  if (bytes.empty()) return false;  // an internet family with a short address: nothing to judge it by
  static const MachineAddress loop4{127, 0, 0, 1};
  static const MachineAddress loop6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (bytes == loop4 || bytes == loop6) return true;
  return std::find(own.begin(), own.end(), bytes) != own.end();
}

std::vector<MachineAddress> machine_addresses() {
  std::vector<MachineAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || !is_internet(it->ifa_addr)) continue;
    const socklen_t length = it->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    MachineAddress bytes = destination_bytes(it->ifa_addr, length);
    if (!bytes.empty() && std::find(out.begin(), out.end(), bytes) == out.end()) out.push_back(std::move(bytes));
  }
  freeifaddrs(list);
  return out;
}

void SocketFence::start() {
  {
    OwnAddresses& own = own_addresses();
    std::lock_guard guard(own.lock);
    if (own.watch < 0) own.watch = open_address_watch();  // before the reading, so no change falls between
    if (own.watch >= 0) addresses_changed(own.watch);
    own.list = machine_addresses();
  }
  g_up.store(true);
}

void SocketFence::stop() { g_up.store(false); }
bool SocketFence::up() { return g_up.load(); }
std::uint64_t SocketFence::held_back() { return g_held.load(); }

}  // namespace shell

// The process's own definitions of the four calls, ahead of the C library's in the lookup order, so the
// engine's libraries reach these. Each goes to the kernel directly once the destination passes.
extern "C" {

ssize_t sendto(int fd, const void* buffer, size_t length, int flags, const sockaddr* to, socklen_t to_length) {
  if (to ? !shell::allowed_now(fd, to, to_length) : !shell::peer_allowed_now(fd))
    return static_cast<ssize_t>(length);  // lost on the way
  return syscall(SYS_sendto, fd, buffer, length, flags, to, to_length);
}

ssize_t send(int fd, const void* buffer, size_t length, int flags) {
  if (!shell::peer_allowed_now(fd)) return static_cast<ssize_t>(length);
  return syscall(SYS_sendto, fd, buffer, length, flags, nullptr, 0);
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  if (message && (message->msg_name ? !shell::allowed_now(fd, static_cast<const sockaddr*>(message->msg_name), message->msg_namelen)
                                     : !shell::peer_allowed_now(fd))) {
    ssize_t total = 0;
    for (size_t i = 0; i < message->msg_iovlen; ++i) total += static_cast<ssize_t>(message->msg_iov[i].iov_len);
    return total;
  }
  return syscall(SYS_sendmsg, fd, message, flags);
}

int sendmmsg(int fd, mmsghdr* messages, unsigned int count, int flags) {
  bool all_pass = true;
  for (unsigned int i = 0; i < count && all_pass; ++i) {
    const msghdr& m = messages[i].msg_hdr;
    all_pass = m.msg_name ? shell::allowed_now(fd, static_cast<const sockaddr*>(m.msg_name), m.msg_namelen)
                          : shell::peer_allowed_now(fd);
  }
  if (all_pass) return static_cast<int>(syscall(SYS_sendmmsg, fd, messages, count, flags));
  // One by one, each judged (and counted) on its own.
  for (unsigned int i = 0; i < count; ++i) {
    const ssize_t sent = sendmsg(fd, &messages[i].msg_hdr, flags);
    if (sent < 0) return i > 0 ? static_cast<int>(i) : -1;
    messages[i].msg_len = static_cast<unsigned int>(sent);
  }
  return static_cast<int>(count);
}

int connect(int fd, const sockaddr* to, socklen_t to_length) {
  // An AF_UNSPEC address undoes a datagram socket's pointing: it sends nothing, and passes.
  const bool beyond = to && !shell::allowed_now(fd, to, to_length, false, false);
  if (beyond && !shell::is_datagram_socket(fd)) {
    shell::count_held();
    errno = ENETUNREACH;
    return -1;
  }
  // Watched from before the call: a send from another thread meanwhile is judged by the new peer.
  const bool watched = to && !shell::destination_on_machine(to, to_length, {}) && shell::is_datagram_socket(fd);
  if (watched) shell::mark_pointed(fd, true);
  const int result = static_cast<int>(syscall(SYS_connect, fd, to, to_length));
  if (result == 0 && !watched) shell::mark_pointed(fd, false);
  return result;
}

}  // extern "C"
