#pragma once

// libcurl plumbing shared by the service calls and the file download. Internal to
// lumikon_core: nothing outside src/service includes it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "service/proxy.hpp"
#include "service/stall_guard.hpp"

namespace lumikon {

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// One part of a parsed URL as libcurl reads it; empty when it has none.
std::string url_part(CURLU* url, CURLUPart part);

// Appends one header line; throws on allocation failure.
void append_header(CurlSlist& list, const std::string& line);

// How long a request may wait, and for what.
struct TransferLimits {
  std::chrono::milliseconds timeout;      // the connection, and each stall
  std::chrono::milliseconds deadline{0};  // the whole request; zero: none
  std::uint64_t min_bytes_per_stall_limit = 1;
};

// One request on its own easy handle, with what every request shares: no signals, http and
// https only (also for redirects), verified TLS, the time-outs and the stall guard, the
// proxy that proxy_for chooses (never one for a loopback host), and libcurl's own words kept
// for the details of a failure. `ca_file` replaces the system trust store; only tests set it. The
// caller adds what is particular to its request through handle() and keeps `url` alive until
// perform() returns.
class CurlTransfer {
 public:
  CurlTransfer(CURLU* url, const TransferLimits& limits, const std::filesystem::path& ca_file,
               const SystemProxyLookup& system_proxy);
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  CURL* handle() const { return easy_.get(); }
  const StallGuard& guard() const { return guard_; }

  CURLcode perform();
  long status() const { return status_; }  // the last response's, 0 before any
  // libcurl's code and words, the HTTP status, the host and the proxy's address: for the
  // dialog's details. Never the proxy's user name or password.
  std::string details(CURLcode code) const;
  // True when the failure was the proxy's: it could not be found or reached, refused the
  // tunnel or fell silent before it was open.
  bool proxy_failed(CURLcode code) const;
  bool uses_proxy() const { return !proxy_.empty(); }

 private:
  CurlEasy easy_;
  StallGuard guard_;
  std::string host_;
  std::string scheme_;
  std::string proxy_;  // empty: a direct connection
  long status_ = 0;
  char errors_[CURL_ERROR_SIZE] = {};
};

// A header of the final response; empty when it has none.
std::string response_header(CURL* easy, const char* name);

// The Location of the last response that had one, a redirect libcurl refused included.
std::string last_location(CURL* easy);

// True when `host` (as libcurl reads it) names this machine.
bool is_loopback_host(const std::string& host);

}  // namespace lumikon
