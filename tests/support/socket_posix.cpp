#include "socket_io.hpp"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumikon::test {
namespace {

constexpr int LISTEN_BACKLOG = 16;

int fd_of(SocketHandle socket) { return static_cast<int>(socket); }

}  // namespace

SocketHandle bound_socket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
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
  return fd;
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
  const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? NO_SOCKET : fd;
}

SocketHandle connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return NO_SOCKET;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return NO_SOCKET;
  }
  return fd;
}

std::ptrdiff_t send_some(SocketHandle socket, const char* data, std::size_t size) {
  // Blocking: a peer that goes away, or shutdown_both from the stopping service, ends it.
  const ssize_t n = ::send(fd_of(socket), data, size, MSG_NOSIGNAL);
  return n > 0 ? n : -1;
}

std::ptrdiff_t receive_some(SocketHandle socket, char* data, std::size_t size) {
  return ::recv(fd_of(socket), data, size, 0);
}

void shutdown_both(SocketHandle socket) { ::shutdown(fd_of(socket), SHUT_RDWR); }

void close_socket(SocketHandle socket) { ::close(fd_of(socket)); }

}  // namespace lumikon::test
