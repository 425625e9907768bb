#include "raw_service.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "socket_io.hpp"
#include "test_service.hpp"

namespace lumikon::test {
namespace {

// How long each wait for a connection or bytes lasts before the stop flag is read again.
constexpr std::chrono::milliseconds POLL_STEP{20};

}  // namespace

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (stopping_) return false;
    const std::ptrdiff_t n = send_some(fd_, bytes.data(), bytes.size());
    if (n < 0) return false;
    if (n == 0) continue;  // full for now: the stop flag is read again first
    sent_ += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawConnection::pause(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !stopping_;
}

void RawConnection::tunnel(SocketHandle upstream) {
  // Sends all of `bytes` to `to`; false once it has gone or the service is stopping.
  const auto send_all = [this](SocketHandle to, const char* data, std::size_t size) {
    while (size > 0) {
      if (stopping_) return false;
      const std::ptrdiff_t n = send_some(to, data, size);
      if (n < 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  };
  std::string buffer(64 * 1024, '\0');
  const auto pump = [&](SocketHandle from, SocketHandle to) {
    if (!wait_readable(from, std::chrono::milliseconds(2))) return true;
    const std::ptrdiff_t n = receive_some(from, buffer.data(), buffer.size());
    return n > 0 && send_all(to, buffer.data(), static_cast<std::size_t>(n));
  };
  while (!stopping_ && pump(fd_, upstream) && pump(upstream, fd_)) {
  }
  shutdown_both(upstream);
  close_socket(upstream);
}

RawService::RawService(Script script) : script_(std::move(script)) {
  listen_fd_ = bound_socket(port_);
  listen_on(listen_fd_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawService::~RawService() {
  stopping_ = true;
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (const SocketHandle fd : open_fds_) shutdown_both(fd);
  }
  for (auto& t : connections_) t.join();
  close_socket(listen_fd_);
}

std::string RawService::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RawService::request_heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void RawService::accept_loop() {
  while (!stopping_) {
    if (!wait_readable(listen_fd_, POLL_STEP)) continue;
    const SocketHandle fd = accept_connection(listen_fd_);
    if (fd == NO_SOCKET) continue;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void RawService::serve(SocketHandle fd) {
  // The request head, then as many body bytes as it announces.
  std::string request;
  std::size_t head_end = std::string::npos;
  char buf[4096];
  while (!stopping_) {
    if (!wait_readable(fd, POLL_STEP)) continue;
    const std::ptrdiff_t n = receive_some(fd, buf, sizeof buf);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
    head_end = request.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    std::size_t body = 0;
    const std::size_t at = request.find("\r\nContent-Length:");
    if (at != std::string::npos && at < head_end)
      body = std::strtoull(request.c_str() + at + 17, nullptr, 10);
    if (request.size() >= head_end + 4 + body) break;
  }
  if (head_end != std::string::npos) {
    const std::string head = request.substr(0, head_end);
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    RawConnection connection(fd, stopping_, sent_);
    script_(connection, head);
  }
  std::lock_guard lock(mutex_);
  open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
  close_socket(fd);
}

}  // namespace lumikon::test
