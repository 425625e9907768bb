#pragma once

// libcurl plumbing shared by the service calls and the file download. Internal to
// lumikon_core: nothing outside src/service includes it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <curl/curl.h>

namespace lumikon {

class StallGuard;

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

// A fresh easy handle; throws std::bad_alloc when libcurl has no memory for one.
CurlEasy new_easy_handle();

// Appends one header line; throws on allocation failure.
void append_header(CurlSlist& list, const std::string& line);

// Options every request shares: one thread-safe handle without signals, http and https
// only (also for redirects), verified TLS, the connect time-out and the stall guard.
// `ca_file` replaces the system trust store; only tests set it.
void apply_transfer_options(CURL* easy, std::chrono::milliseconds timeout,
                            const std::filesystem::path& ca_file, StallGuard& guard);

}  // namespace lumikon
