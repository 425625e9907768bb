#pragma once

// An HTTP proxy on 127.0.0.1 that opens CONNECT tunnels, for proving that requests go
// through the proxy they are given: it alone knows PROXY_ONLY_HOST.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "raw_service.hpp"

namespace lumikon::test {

// A name no resolver knows (".test" is reserved); the proxy takes it for 127.0.0.1. The
// test certificate covers it.
inline constexpr std::string_view PROXY_ONLY_HOST = "lumikon.test";

struct ProxyRules {
  // Non-zero: every CONNECT is answered with this status and no tunnel (502, 407...).
  int refuse_with = 0;
  // Non-empty: a CONNECT without a Proxy-Authorization for this "user:password" in `scheme`
  // is answered 407 with that scheme's challenge.
  std::string credentials;
  // "Basic"; "Digest" (MD5, qop "auth"), which a client must negotiate; or "NTLM", which
  // asks for Negotiate or NTLM and refuses whatever answer comes.
  std::string scheme = "Basic";
};

class TestProxy {
 public:
  explicit TestProxy(ProxyRules rules = {});

  int port() const { return raw_.port(); }
  // "http://127.0.0.1:PORT", or with `user_info` ("user:password") in it.
  std::string url(std::string_view user_info = {}) const;
  // The target of each CONNECT ("lumikon.test:PORT"), tunnelled or not, in order of arrival.
  std::vector<std::string> connects() const;
  // Every request head as it arrived, Proxy-Authorization included.
  std::vector<std::string> heads() const { return raw_.request_heads(); }

 private:
  void serve(RawConnection& client, const std::string& head);

  ProxyRules rules_;
  mutable std::mutex mutex_;
  std::vector<std::string> connects_;
  RawService raw_;  // last: its threads stop before the members they use go
};

}  // namespace lumikon::test
