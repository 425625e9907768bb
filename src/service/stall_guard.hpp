#pragma once

#include <chrono>

#include <curl/curl.h>

namespace lumikon {

// Aborts a transfer when no byte has moved for `limit` once the connection stands:
// the stall limit of each wait for data, never a limit on the whole transfer.
// Lives on the stack of the thread that runs curl_easy_perform; every callback below runs
// on that thread.
class StallGuard {
 public:
  explicit StallGuard(std::chrono::milliseconds limit) : limit_(limit) {}
  StallGuard(const StallGuard&) = delete;
  StallGuard& operator=(const StallGuard&) = delete;

  // Installs the progress callback, and the header callback with this guard as its data.
  void attach(CURL* easy);
  void note_activity() { last_ = std::chrono::steady_clock::now(); }
  bool fired() const { return fired_; }

 private:
  // CURLOPT_HEADERFUNCTION: a header line is activity; returns `size` so libcurl goes on.
  static std::size_t on_header(char* data, std::size_t one, std::size_t size, void* self);
  // CURLOPT_XFERINFOFUNCTION: non-zero aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
  static int on_progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);

  CURL* easy_ = nullptr;
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point last_{};
  curl_off_t last_dl_ = 0;
  curl_off_t last_ul_ = 0;
  bool connected_ = false;
  bool fired_ = false;
};

}  // namespace lumikon
