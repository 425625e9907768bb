// The test services' own sockets: what every test over them relies on, on each POSIX system.
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "socket_io.hpp"

namespace lumikon::test {
namespace {

// One listening socket with one connection to it, both ends open.
struct Pair {
  SocketHandle listener = NO_SOCKET;
  SocketHandle connected = NO_SOCKET;
  SocketHandle accepted = NO_SOCKET;

  Pair() {
    int port = 0;
    listener = bound_socket(port);
    listen_on(listener);
    connected = connect_loopback(port);
    if (wait_readable(listener, std::chrono::seconds(10))) accepted = accept_connection(listener);
  }
  ~Pair() {
    for (SocketHandle s : {listener, connected, accepted})
      if (s != NO_SOCKET) close_socket(s);
  }
};

// SIGPIPE as a process has it by default, whatever the test runner set: a write to a peer that
// has gone would then end the whole test program.
class DefaultSigpipe {
 public:
  DefaultSigpipe() : previous_(std::signal(SIGPIPE, SIG_DFL)) {}
  ~DefaultSigpipe() { std::signal(SIGPIPE, previous_); }

 private:
  void (*previous_)(int);
};

TEST(TestSockets, EverySocketIsClosedOnExec) {
  Pair pair;
  ASSERT_NE(pair.connected, NO_SOCKET);
  ASSERT_NE(pair.accepted, NO_SOCKET);
  const struct {
    const char* name;
    SocketHandle socket;
  } cases[] = {
      {"listening", pair.listener}, {"connected", pair.connected}, {"accepted", pair.accepted}};
  for (const auto& c : cases) {
    const int flags = ::fcntl(static_cast<int>(c.socket), F_GETFD);
    ASSERT_GE(flags, 0) << c.name;
    EXPECT_TRUE(flags & FD_CLOEXEC) << c.name;
  }
}

TEST(TestSockets, SendingToAPeerThatHasGoneFailsWithoutASignal) {
  DefaultSigpipe sigpipe;
  const struct {
    const char* name;
    bool from_accepted;
  } cases[] = {{"connected end sends", false}, {"accepted end sends", true}};
  for (const auto& c : cases) {
    Pair pair;
    ASSERT_NE(pair.accepted, NO_SOCKET) << c.name;
    SocketHandle& sender = c.from_accepted ? pair.accepted : pair.connected;
    SocketHandle& peer = c.from_accepted ? pair.connected : pair.accepted;
    close_socket(peer);
    peer = NO_SOCKET;
    // The first bytes may still be taken; the peer's reset then fails the next send, which
    // is where a SIGPIPE would come.
    const char data[4096] = {};
    std::ptrdiff_t sent = 0;
    for (int attempt = 0; attempt < 1000 && sent >= 0; ++attempt) {
      sent = send_some(sender, data, sizeof data);
      if (sent >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_LT(sent, 0) << c.name;
  }
}

}  // namespace
}  // namespace lumikon::test
