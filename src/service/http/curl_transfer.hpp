#pragma once

// libcurl plumbing shared by the service calls and the file download. Internal to
// lumikon_core: nothing outside src/service includes it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <curl/curl.h>

#include "service/http/curl_errors.hpp"
#include "service/http/system_trust.hpp"
#include "service/http/transfer_guard.hpp"
#include "service/net/curl_handles.hpp"
#include "service/proxy/proxy.hpp"

namespace lumikon {

// How long a request may wait, and for what.
struct TransferLimits {
  std::chrono::milliseconds timeout;      // the connection, and each stall
  std::chrono::milliseconds deadline{0};  // the whole request; zero: none
  std::uint64_t min_bytes_per_stall_limit = 1;
};

// One request on its own easy handle, with what every request shares: no signals, http and
// https only, verified TLS, the time-outs and the stall guard, the proxies that proxy_for
// chooses for each URL it requests, tried in order (never one for a loopback host), and
// libcurl's own words kept for the details of a failure. `ca_file` replaces the system trust store;
// only tests set it. The caller adds what is particular to its request through handle().
class CurlTransfer {
 public:
  CurlTransfer(CURLU* url, const TransferLimits& limits, const std::filesystem::path& ca_file,
               SystemProxyLookup system_proxy);
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  CURL* handle() const { return easy_.get(); }
  const TransferGuard& guard() const { return guard_; }
  TransferGuard& guard() { return guard_; }

  // Follows up to `max` redirects of a GET, one request each, so that each goes through the
  // proxy its own URL calls for: a redirect from an exempt host may need the proxy, and one
  // to this machine must leave it (libcurl chooses the proxy once for a whole chain). A chain
  // that began over https never goes on over http. Redirect bodies are never delivered.
  void follow_redirects(long max);

  CURLcode perform();
  long status() const { return status_; }  // the last response's, 0 before any
  // libcurl's code and words, the HTTP status, the host and the proxy's address: for the
  // dialog's details. Never the proxy's user name or password.
  std::string details(CURLcode code) const;
  // True when the failure was the proxy's: it could not be found, read or reached, refused
  // the tunnel or fell silent before it was open.
  bool proxy_failed(CURLcode code) const;
  // What this transfer saw of the failure `code`, for transfer_failure_message.
  TransferFailure failure(CURLcode code) const;
  bool uses_proxy() const { return !proxy_.empty(); }

 private:
  // One request to url_, through each of the proxies its host calls for in turn ("" for a
  // direct connection) until one of them is reached. `started`: the chain's first request.
  CURLcode request(std::chrono::steady_clock::time_point started);
  // Points the handle's next request through `proxy`.
  void aim(const std::string& proxy);
  // True when the request reached nothing: neither its proxy nor, directly, the server.
  bool unreached(CURLcode code) const;
  CURLcode fail(CURLcode code, const std::string& words);

  CurlEasy easy_;
  CurlUrl url_;  // the first URL, then each redirect's
  SystemProxyLookup system_proxy_;
  std::chrono::milliseconds deadline_;
  std::chrono::milliseconds connect_timeout_;  // one request's, all its proxies together
  TransferGuard guard_;
  PeerCheck peer_check_;
  long max_redirects_ = -1;  // -1: libcurl's default, none followed here
  std::string first_scheme_;
  // Of the request in progress, or the last one.
  std::string host_;
  std::string scheme_;
  std::string proxy_;  // empty: a direct connection
  long status_ = 0;
  char errors_[CURL_ERROR_SIZE] = {};
};

// A header of the final response; empty when it has none.
std::string response_header(CURL* easy, const char* name);

// How long the final response asks to be left alone (Retry-After: seconds, or a date taken
// against the answer's own Date), at most `cap`; zero when it says nothing readable or a time
// already past.
std::chrono::milliseconds retry_after(CURL* easy, std::chrono::milliseconds cap);

// The Location of the last response that had one, a redirect libcurl refused included.
std::string last_location(CURL* easy);

}  // namespace lumikon
