#include "test_proxy.hpp"

#include <algorithm>
#include <cstdlib>

namespace lumikon::test {
namespace {

std::string base64(std::string_view bytes) {
  static constexpr char DIGITS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned value = 0;
    for (std::size_t k = 0; k < 3; ++k)
      value = value << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? DIGITS[value >> (18 - 6 * k) & 63] : '=';
  }
  return out;
}

std::string status_reply(int status) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " Refused\r\n";
  if (status == 407) reply += "Proxy-Authenticate: Basic realm=\"test\"\r\n";
  return reply + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace

TestProxy::TestProxy(ProxyRules rules)
    : rules_(std::move(rules)),
      raw_([this](RawConnection& c, const std::string& head) { serve(c, head); }) {}

std::string TestProxy::url(std::string_view user_info) const {
  std::string authority = "127.0.0.1:" + std::to_string(port());
  return "http://" + (user_info.empty() ? authority : std::string(user_info) + "@" + authority);
}

std::vector<std::string> TestProxy::connects() const {
  std::lock_guard lock(mutex_);
  return connects_;
}

void TestProxy::serve(RawConnection& client, const std::string& head) {
  // "CONNECT host:port HTTP/1.1"; anything else is not served here.
  const std::size_t space = head.find(' ');
  const std::size_t second = head.find(' ', space + 1);
  if (head.compare(0, space, "CONNECT") != 0 || second == std::string::npos) {
    client.send(status_reply(501));
    return;
  }
  const std::string target = head.substr(space + 1, second - space - 1);
  {
    std::lock_guard lock(mutex_);
    connects_.push_back(target);
  }
  if (rules_.refuse_with != 0) {
    client.send(status_reply(rules_.refuse_with));
    return;
  }
  // The head comes without its final line break.
  const std::string expected =
      "\r\nProxy-Authorization: Basic " + base64(rules_.credentials) + "\r\n";
  if (!rules_.credentials.empty() && (head + "\r\n").find(expected) == std::string::npos) {
    client.send(status_reply(407));
    return;
  }
  const std::size_t colon = target.rfind(':');
  if (target.substr(0, colon) != PROXY_ONLY_HOST) {
    client.send(status_reply(502));  // as a proxy that cannot resolve the name
    return;
  }
  const SocketHandle upstream = connect_loopback(std::atoi(target.c_str() + colon + 1));
  if (upstream == NO_SOCKET) {
    client.send(status_reply(502));
    return;
  }
  if (client.send("HTTP/1.1 200 Connection established\r\n\r\n"))
    client.tunnel(upstream);
  else
    close_socket(upstream);
}

}  // namespace lumikon::test
