#pragma once

// The few socket calls the test services make, one file per system (socket_posix.cpp,
// socket_win32.cpp): descriptors on POSIX, winsock SOCKETs on Windows.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace lumikon::test {

// Wide enough for a winsock SOCKET; INVALID_SOCKET and -1 both read as NO_SOCKET.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle NO_SOCKET = -1;

// A TCP socket bound to a free port of 127.0.0.1, not yet listening. Throws on failure.
SocketHandle bound_socket(int& port);
// Starts listening with a small backlog; throws (and closes the socket) on failure.
void listen_on(SocketHandle socket);
// True when a connection or bytes wait on `socket` within `wait`.
bool wait_readable(SocketHandle socket, std::chrono::milliseconds wait);
// NO_SOCKET when nothing could be accepted.
SocketHandle accept_connection(SocketHandle listener);
// A connection to 127.0.0.1:`port`, as accepted connections are set up; NO_SOCKET when it
// was refused.
SocketHandle connect_loopback(int port);
// The bytes sent; zero when the socket took none within a short wait (look at the stop flag,
// then try again); less than zero once the peer has gone (never a signal).
std::ptrdiff_t send_some(SocketHandle socket, const char* data, std::size_t size);
// The bytes received; zero or less once the peer has gone.
std::ptrdiff_t receive_some(SocketHandle socket, char* data, std::size_t size);
void shutdown_both(SocketHandle socket);
void close_socket(SocketHandle socket);

}  // namespace lumikon::test
