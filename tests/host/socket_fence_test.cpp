// The socket fence: which destinations are this machine, and that datagrams and connections for any other
// place never reach it while the fence is up (127.0.0.2 stands for such a place: a loopback address, but
// not one of this machine's own).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/socket_fence.h"

namespace {

sockaddr_storage address(const char* text, int port = 9) {
  sockaddr_storage out{};
  if (std::strchr(text, ':')) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET6, text, &v6->sin6_addr), 1) << text;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET, text, &v4->sin_addr), 1) << text;
  }
  return out;
}

socklen_t length_of(const sockaddr_storage& a) {
  return a.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

TEST(SocketFence, KnowsThisMachineByTheLoopbackAndItsOwnAddresses) {
  const std::vector<shell::MachineAddress> own = {{10, 77, 0, 1}, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}};
  struct Case {
    const char* address;
    bool on_machine;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
      {"10.77.0.1", true},
      {"::ffff:10.77.0.1", true},
      {"fe80::7", true},
      // The rest of 127/8, a neighbour on the same network, and everything that asks the network at large.
      {"127.0.0.2", false},
      {"127.0.0.53", false},
      {"::ffff:127.0.0.2", false},
      {"10.77.0.2", false},
      {"0.0.0.0", false},
      {"::", false},
      {"224.0.0.251", false},
      {"ff02::fb", false},
      {"255.255.255.255", false},
      {"8.8.8.8", false},
      {"2001:db8::1", false},
  };
  for (const Case& c : cases) {
    const sockaddr_storage a = address(c.address);
    EXPECT_EQ(shell::destination_on_machine(reinterpret_cast<const sockaddr*>(&a), length_of(a), own), c.on_machine)
        << c.address;
  }
  // A connected socket's own peer (judged at its connect) and a local socket pass; a cut-off address does not.
  EXPECT_TRUE(shell::destination_on_machine(nullptr, 0, own));
  sockaddr local{};
  local.sa_family = AF_UNIX;
  EXPECT_TRUE(shell::destination_on_machine(&local, sizeof local, own));
  const sockaddr_storage cut = address("10.77.0.1");
  EXPECT_FALSE(shell::destination_on_machine(reinterpret_cast<const sockaddr*>(&cut), 4, own));
}

TEST(SocketFence, ReadsTheMachinesOwnAddresses) {
  const auto own = shell::machine_addresses();
  const shell::MachineAddress loopback{127, 0, 0, 1};
  EXPECT_NE(std::find(own.begin(), own.end(), loopback), own.end());
}

// A receiver on every address of one port, so the datagrams for 127.0.0.1 and 127.0.0.2 land in one queue,
// in the order they were sent.
class FencedSockets : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver_ = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(receiver_, 0);
    sockaddr_storage any = address("0.0.0.0", 0);
    ASSERT_EQ(bind(receiver_, reinterpret_cast<sockaddr*>(&any), sizeof(sockaddr_in)), 0) << std::strerror(errno);
    socklen_t len = sizeof any;
    ASSERT_EQ(getsockname(receiver_, reinterpret_cast<sockaddr*>(&any), &len), 0);
    port_ = ntohs(reinterpret_cast<sockaddr_in*>(&any)->sin_port);
    sender_ = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sender_, 0);
    shell::SocketFence::start();
  }
  void TearDown() override {
    shell::SocketFence::stop();
    close(sender_);
    close(receiver_);
  }

  // Every datagram waiting at the receiver, in order; the first is waited for.
  std::string received() {
    std::string out;
    pollfd p{receiver_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return out;
    char buffer[64];
    ssize_t n;
    while ((n = recv(receiver_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) out += std::string(buffer, n) + ";";
    return out;
  }

  int receiver_ = -1;
  int sender_ = -1;
  int port_ = 0;
};

TEST_F(FencedSockets, DropsDatagramsForPlacesBeyondThisMachineAsIfLost) {
  const sockaddr_storage far = address("127.0.0.2", port_), near = address("127.0.0.1", port_);
  const auto* far_a = reinterpret_cast<const sockaddr*>(&far);
  const auto* near_a = reinterpret_cast<const sockaddr*>(&near);
  const std::uint64_t held = shell::SocketFence::held_back();

  // sendto: the sender is told the datagram went, and goes on with the same socket.
  EXPECT_EQ(sendto(sender_, "far", 3, 0, far_a, sizeof(sockaddr_in)), 3);
  EXPECT_EQ(sendto(sender_, "near", 4, 0, near_a, sizeof(sockaddr_in)), 4);

  // sendmsg
  char far_text[] = "far-msg", near_text[] = "near-msg";
  iovec far_io{far_text, 7}, near_io{near_text, 8};
  msghdr far_m{}, near_m{};
  far_m.msg_name = const_cast<sockaddr*>(far_a);
  far_m.msg_namelen = sizeof(sockaddr_in);
  far_m.msg_iov = &far_io;
  far_m.msg_iovlen = 1;
  near_m = far_m;
  near_m.msg_name = const_cast<sockaddr*>(near_a);
  near_m.msg_iov = &near_io;
  EXPECT_EQ(sendmsg(sender_, &far_m, 0), 7);
  EXPECT_EQ(sendmsg(sender_, &near_m, 0), 8);

  // sendmmsg with both in one batch: the whole batch counts as sent, only the near one arrives.
  mmsghdr batch[2]{};
  batch[0].msg_hdr = far_m;
  batch[1].msg_hdr = near_m;
  EXPECT_EQ(sendmmsg(sender_, batch, 2, 0), 2);
  EXPECT_EQ(batch[0].msg_len, 7u);

  EXPECT_EQ(received(), "near;near-msg;near-msg;");
  EXPECT_GE(shell::SocketFence::held_back(), held + 3);

  // Lowered, the same datagram arrives: the fence is what held it back.
  shell::SocketFence::stop();
  EXPECT_EQ(sendto(sender_, "far", 3, 0, far_a, sizeof(sockaddr_in)), 3);
  EXPECT_EQ(received(), "far;");
}

TEST_F(FencedSockets, RefusesConnectionsToPlacesBeyondThisMachine) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_storage any = address("0.0.0.0", 0);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof(sockaddr_in)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof any;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&any), &len), 0);
  const int port = ntohs(reinterpret_cast<sockaddr_in*>(&any)->sin_port);

  struct Case {
    const char* address;
    int result;
    int error;
  };
  const Case cases[] = {{"127.0.0.2", -1, ENETUNREACH}, {"127.0.0.1", 0, 0}};
  for (const Case& c : cases) {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_storage to = address(c.address, port);
    errno = 0;
    EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof(sockaddr_in)), c.result) << c.address;
    EXPECT_EQ(errno, c.error) << c.address;
    close(client);
  }
  close(listener);
}

TEST_F(FencedSockets, DropsWhatADatagramSocketPointedBeyondThisMachineSends) {
  // Pointing it sends nothing and passes (the engine learns its default route's address so).
  const sockaddr_storage far = address("127.0.0.2", port_), near = address("127.0.0.1", port_);
  ASSERT_EQ(connect(sender_, reinterpret_cast<const sockaddr*>(&far), sizeof(sockaddr_in)), 0) << std::strerror(errno);
  EXPECT_EQ(send(sender_, "far-send", 8, 0), 8);
  EXPECT_EQ(sendto(sender_, "far-sendto", 10, 0, nullptr, 0), 10);
  char text[] = "far-msg";
  iovec io{text, 7};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  EXPECT_EQ(sendmsg(sender_, &m, 0), 7);
  // Pointed at this machine again, the same socket sends.
  ASSERT_EQ(connect(sender_, reinterpret_cast<const sockaddr*>(&near), sizeof(sockaddr_in)), 0);
  EXPECT_EQ(send(sender_, "near-send", 9, 0), 9);
  EXPECT_EQ(received(), "near-send;");
}

TEST_F(FencedSockets, JudgesANumberPointedBeyondAgainOnceAnotherSocketHoldsIt) {
  const sockaddr_storage far = address("127.0.0.2", port_);
  ASSERT_EQ(connect(sender_, reinterpret_cast<const sockaddr*>(&far), sizeof(sockaddr_in)), 0);
  // A connection accepted from a peer whose address is not this machine's own (as the test's DevTools client
  // is to a host in a namespace) takes the number over, as a closed socket's number is reused.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_storage any = address("127.0.0.1", 0);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof(sockaddr_in)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof any;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&any), &len), 0);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_storage from = address("127.0.0.2", 0);
  ASSERT_EQ(bind(client, reinterpret_cast<const sockaddr*>(&from), sizeof(sockaddr_in)), 0);
  ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&any), sizeof(sockaddr_in)), 0);
  const int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  ASSERT_EQ(dup2(accepted, sender_), sender_);
  EXPECT_EQ(send(sender_, "hello", 5, 0), 5);
  char buffer[8] = {};
  pollfd p{client, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1) << "nothing arrived";
  EXPECT_EQ(recv(client, buffer, sizeof buffer, MSG_DONTWAIT), 5);
  EXPECT_STREQ(buffer, "hello");
  for (int fd : {client, accepted, listener}) close(fd);
}

TEST_F(FencedSockets, DropsADatagramOfAnInternetSocketAddressedByAnyOtherFamily) {
  // The kernel sends a datagram addressed as AF_UNSPEC to the IPv4 address it carries.
  sockaddr_storage far = address("127.0.0.2", port_);
  far.ss_family = AF_UNSPEC;
  EXPECT_EQ(sendto(sender_, "unspec", 6, 0, reinterpret_cast<const sockaddr*>(&far), sizeof(sockaddr_in)), 6);
  const sockaddr_storage near = address("127.0.0.1", port_);
  EXPECT_EQ(sendto(sender_, "near", 4, 0, reinterpret_cast<const sockaddr*>(&near), sizeof(sockaddr_in)), 4);
  EXPECT_EQ(received(), "near;");
  // A local socket's datagrams are not the fence's concern.
  const std::string path = "/tmp/zentu-fence-" + std::to_string(getpid());
  unlink(path.c_str());
  const int local = socket(AF_UNIX, SOCK_DGRAM, 0), to_local = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  std::strncpy(where.sun_path, path.c_str(), sizeof where.sun_path - 1);
  ASSERT_EQ(bind(local, reinterpret_cast<sockaddr*>(&where), sizeof where), 0) << std::strerror(errno);
  EXPECT_EQ(sendto(to_local, "here", 4, 0, reinterpret_cast<sockaddr*>(&where), sizeof where), 4);
  char buffer[8] = {};
  EXPECT_EQ(recv(local, buffer, sizeof buffer, MSG_DONTWAIT), 4);
  for (int fd : {local, to_local}) close(fd);
  unlink(path.c_str());
}

// Needs root in a network namespace of its own (the tests run so under iso); skipped elsewhere.
TEST_F(FencedSockets, AnAddressThatLeavesThisMachineGetsNothingFromTheMomentItLeft) {
  if (geteuid() != 0 || std::system("ip addr add 10.251.7.1/32 dev lo 2>/dev/null") != 0)
    GTEST_SKIP() << "cannot add an address here";
  const sockaddr_storage own = address("10.251.7.1", port_);
  const auto* own_a = reinterpret_cast<const sockaddr*>(&own);
  EXPECT_EQ(sendto(sender_, "while-own", 9, 0, own_a, sizeof(sockaddr_in)), 9);
  EXPECT_EQ(received(), "while-own;");
  // A socket pointed there while the address is this machine's sends without naming it again.
  const int pointed = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_EQ(connect(pointed, own_a, sizeof(sockaddr_in)), 0);
  EXPECT_EQ(send(pointed, "pointed", 7, 0), 7);
  EXPECT_EQ(received(), "pointed;");
  // Moved off at once after a send; the next sends, straight after, are for a place beyond this machine,
  // the pointed socket's too.
  ASSERT_EQ(std::system("ip addr del 10.251.7.1/32 dev lo"), 0);
  const std::uint64_t held = shell::SocketFence::held_back();
  EXPECT_EQ(sendto(sender_, "gone", 4, 0, own_a, sizeof(sockaddr_in)), 4);
  EXPECT_EQ(send(pointed, "left", 4, 0), 4);
  EXPECT_EQ(shell::SocketFence::held_back(), held + 2);
  // And back: it is this machine's again, at once.
  ASSERT_EQ(std::system("ip addr add 10.251.7.1/32 dev lo"), 0);
  EXPECT_EQ(sendto(sender_, "back", 4, 0, own_a, sizeof(sockaddr_in)), 4);
  EXPECT_EQ(send(pointed, "again", 5, 0), 5);
  EXPECT_EQ(received(), "back;again;");
  close(pointed);
  std::system("ip addr del 10.251.7.1/32 dev lo");
}

}  // namespace
