#include "socket_io.hpp"

#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumikon::test {
namespace {

constexpr int LISTEN_BACKLOG = 16;

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;  // macOS: SO_NOSIGPIPE on each socket instead
#endif

int fd_of(SocketHandle socket) { return static_cast<int>(socket); }

// A fresh descriptor made safe for the tests: closed on exec, so a program a test starts holds
// no connection open, and never a SIGPIPE for a peer that went away. Where the system sets
// close-on-exec at creation already, the flag is set once more here, so the same code runs on
// every system. NO_SOCKET (and `fd` closed) when the system refused.
SocketHandle prepared(int fd) {
  if (fd < 0) return NO_SOCKET;
  const int flags = ::fcntl(fd, F_GETFD);
  bool ok = flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
#ifdef SO_NOSIGPIPE
  const int on = 1;
  ok = ok && ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) == 0;
#endif
  if (!ok) {
    ::close(fd);
    return NO_SOCKET;
  }
  return fd;
}

SocketHandle new_socket() {
#ifdef SOCK_CLOEXEC
  return prepared(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
#else
  return prepared(::socket(AF_INET, SOCK_STREAM, 0));
#endif
}

}  // namespace

SocketHandle bound_socket(int& port) {
  const SocketHandle socket = new_socket();
  if (socket == NO_SOCKET) throw std::runtime_error("socket");
  const int fd = fd_of(socket);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  port = ntohs(addr.sin_port);
  return socket;
}

void listen_on(SocketHandle socket) {
  if (::listen(fd_of(socket), LISTEN_BACKLOG) != 0) {
    ::close(fd_of(socket));
    throw std::runtime_error("listen");
  }
}

bool wait_readable(SocketHandle socket, std::chrono::milliseconds wait) {
  pollfd p{fd_of(socket), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

SocketHandle accept_connection(SocketHandle listener) {
#ifdef SOCK_CLOEXEC
  return prepared(::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC));
#else
  return prepared(::accept(fd_of(listener), nullptr, nullptr));
#endif
}

SocketHandle connect_loopback(int port) {
  const SocketHandle socket = new_socket();
  if (socket == NO_SOCKET) return NO_SOCKET;
  const int fd = fd_of(socket);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return NO_SOCKET;
  }
  return socket;
}

std::ptrdiff_t send_some(SocketHandle socket, const char* data, std::size_t size) {
  // Blocking: a peer that goes away, or shutdown_both from the stopping service, ends it.
  const ssize_t n = ::send(fd_of(socket), data, size, SEND_FLAGS);
  return n > 0 ? n : -1;
}

std::ptrdiff_t receive_some(SocketHandle socket, char* data, std::size_t size) {
  return ::recv(fd_of(socket), data, size, 0);
}

void shutdown_both(SocketHandle socket) { ::shutdown(fd_of(socket), SHUT_RDWR); }

void close_socket(SocketHandle socket) { ::close(fd_of(socket)); }

}  // namespace lumikon::test
