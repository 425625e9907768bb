#include "socket_io.hpp"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace lumikon::test {
namespace {

constexpr int LISTEN_BACKLOG = 16;
// How long send_some waits for room before it lets the caller look at its stop flag.
constexpr INT SEND_WAIT_MS = 20;

SOCKET native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

// Winsock wants a start before the first call; once per process is enough.
void start_winsock() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup");
}

int clamp_size(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

SocketHandle bound_socket(int& port) {
  start_winsock();
  // Not inherited: a program a test starts must not keep the port open.
  const SOCKET s =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::closesocket(s);
    throw std::runtime_error("bind");
  }
  port = ntohs(addr.sin_port);
  return static_cast<SocketHandle>(s);
}

void listen_on(SocketHandle socket) {
  if (::listen(native(socket), LISTEN_BACKLOG) != 0) {
    ::closesocket(native(socket));
    throw std::runtime_error("listen");
  }
}

bool wait_readable(SocketHandle socket, std::chrono::milliseconds wait) {
  WSAPOLLFD p{native(socket), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, static_cast<INT>(wait.count())) > 0;
}

SocketHandle accept_connection(SocketHandle listener) {
  const SOCKET s = ::accept(native(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return NO_SOCKET;
  // Non-blocking: a blocked send is not ended by shutdown from another thread (nor, under
  // Wine, always by the peer going away), so the stopping service could wait for ever.
  u_long non_blocking = 1;
  ::ioctlsocket(s, FIONBIO, &non_blocking);
  return static_cast<SocketHandle>(s);
}

SocketHandle connect_loopback(int port) {
  start_winsock();
  const SOCKET s =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return NO_SOCKET;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    return NO_SOCKET;
  }
  // Non-blocking, as accepted sockets are: send_some waits for room itself.
  u_long non_blocking = 1;
  ::ioctlsocket(s, FIONBIO, &non_blocking);
  return static_cast<SocketHandle>(s);
}

std::ptrdiff_t send_some(SocketHandle socket, const char* data, std::size_t size) {
  WSAPOLLFD p{native(socket), POLLWRNORM, 0};
  const int ready = ::WSAPoll(&p, 1, SEND_WAIT_MS);
  if (ready == 0) return 0;
  if (ready < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -1;
  const int n = ::send(native(socket), data, clamp_size(size), 0);
  if (n == SOCKET_ERROR) return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
  return n;
}

std::ptrdiff_t receive_some(SocketHandle socket, char* data, std::size_t size) {
  return ::recv(native(socket), data, clamp_size(size), 0);
}

void shutdown_both(SocketHandle socket) { ::shutdown(native(socket), SD_BOTH); }

void close_socket(SocketHandle socket) { ::closesocket(native(socket)); }

}  // namespace lumikon::test
