#pragma once

// A TCP server on 127.0.0.1 that says exactly what a test scripts, for answers no real HTTP
// server gives on purpose: endless trailers, drips, answers that are not HTTP at all.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "socket_io.hpp"

namespace lumikon::test {

class RawConnection {
 public:
  explicit RawConnection(SocketHandle fd, const std::atomic<bool>& stopping,
                         std::atomic<std::uint64_t>& sent)
      : fd_(fd), stopping_(stopping), sent_(sent) {}
  // Sends all of `bytes`; false once the client has gone or the service is stopping.
  bool send(std::string_view bytes);
  // Waits, returning early (false) when the service is stopping.
  bool pause(std::chrono::milliseconds time);
  // Carries bytes both ways between the client and `upstream` until either side closes or
  // the service stops; then closes `upstream`.
  void tunnel(SocketHandle upstream);

 private:
  SocketHandle fd_;
  const std::atomic<bool>& stopping_;
  std::atomic<std::uint64_t>& sent_;
};

class RawService {
 public:
  // Runs for each connection once its request (head, and a body of Content-Length) is read.
  using Script = std::function<void(RawConnection&, const std::string& request_head)>;

  explicit RawService(Script script);
  ~RawService();
  RawService(const RawService&) = delete;
  RawService& operator=(const RawService&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const;  // "http://127.0.0.1:PORT" + path
  std::vector<std::string> request_heads() const;
  std::uint64_t bytes_sent() const { return sent_; }

 private:
  void accept_loop();
  void serve(SocketHandle fd);

  Script script_;
  SocketHandle listen_fd_ = NO_SOCKET;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> sent_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::vector<SocketHandle> open_fds_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// The value of a request's header as the client spelt its name, "" when it sent none.
inline std::string request_header(const std::string& head, const std::string& name) {
  const std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const std::size_t from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

}  // namespace lumikon::test
