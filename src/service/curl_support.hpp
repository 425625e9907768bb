#pragma once

// libcurl plumbing shared by the service calls and the file download. Internal to
// lumikon_core: nothing outside src/service includes it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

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

// Appends one header line; throws on allocation failure.
void append_header(CurlSlist& list, const std::string& line);

// `url` parsed by libcurl with the service rule applied (see is_allowed_service_url), and
// with any user information removed so that no credentials leave in an extra header.
// Null when the rule refuses the URL.
CurlUrl parse_service_url(std::string_view url);

// Aborts a transfer when no byte has moved for `limit` once the connection stands:
// the stall limit of each wait for data, never a limit on the whole transfer.
class StallGuard {
 public:
  explicit StallGuard(std::chrono::milliseconds limit) : limit_(limit) {}
  void attach(CURL* easy);
  void note_activity() { last_ = std::chrono::steady_clock::now(); }
  bool fired() const { return fired_; }

 private:
  static int on_progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);

  CURL* easy_ = nullptr;
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point last_{};
  curl_off_t last_dl_ = 0;
  curl_off_t last_ul_ = 0;
  bool connected_ = false;
  bool fired_ = false;
};

// Options every request shares: one thread-safe handle without signals, http and https
// only (also for redirects), verified TLS, the connect time-out and the stall guard.
// `ca_file` replaces the system trust store; only tests set it.
void apply_transfer_options(CURL* easy, std::chrono::milliseconds timeout,
                            const std::filesystem::path& ca_file, StallGuard& guard);

// True for failures to reach the peer at all: name, refusal, TLS, connect time-out.
bool is_connect_failure(CURLcode code);

}  // namespace lumikon
