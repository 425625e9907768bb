#include "service/http/transfer_guard.hpp"

#include <string_view>

#include "service/limits.hpp"

namespace lumikon {

void TransferGuard::attach(CURL* easy) {
  easy_ = easy;
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &TransferGuard::on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TransferGuard::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
}

void TransferGuard::request_starting() {
  connected_ = false;
  status_line_.clear();
  mark_dl_ = 0;
  mark_ul_ = 0;
}

void TransferGuard::transfer_ended(CURLcode code) {
  // libcurl refuses a header line longer than its own limit (100 KiB) as if memory had run
  // out (CURLE_TOO_LARGE since 8.6). Once the connection stands, that is the server's doing,
  // not the machine's: the line never reaches on_header, which counts only whole lines.
  bool too_large = code == CURLE_OUT_OF_MEMORY;
#if LIBCURL_VERSION_NUM >= 0x080600
  too_large = too_large || code == CURLE_TOO_LARGE;
#endif
  curl_off_t connect_us = 0;
  if (too_large && curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connect_us) == CURLE_OK &&
      connect_us > 0)
    headers_overflowed_ = true;
}

namespace {

// Longer status lines are cut: the reason phrase is only there for support to read.
constexpr std::size_t MAX_STATUS_LINE = 128;

}  // namespace

std::size_t TransferGuard::on_header(char* data, std::size_t, std::size_t size, void* self_ptr) {
  auto& self = *static_cast<TransferGuard*>(self_ptr);
  self.header_bytes_ += size;
  if (self.header_bytes_ > MAX_HEADER_BYTES) {
    self.headers_overflowed_ = true;
    return 0;
  }
  // Each response, a proxy's CONNECT answer and an interim 1xx included, begins with its own.
  const std::string_view line(data, size);
  if (line.rfind("HTTP/", 0) == 0) {
    self.status_line_.clear();
    for (const char c : line.substr(0, MAX_STATUS_LINE)) {
      if (c == '\r' || c == '\n') break;
      // The server's bytes: nothing that could pass for a line break or a control in the log.
      self.status_line_ += c >= 0x20 && c < 0x7f ? c : '?';
    }
  }
  return size;
}

int TransferGuard::on_progress(void* self_ptr, curl_off_t, curl_off_t dlnow, curl_off_t,
                               curl_off_t ulnow) {
  auto& self = *static_cast<TransferGuard*>(self_ptr);
  if (self.cancel_ && self.cancel_->load()) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (!self.connected_) {
    // Until the connection stands, CURLOPT_CONNECTTIMEOUT is the limit in force. A connection
    // kept from the request before has no connect time of its own: it stands once the
    // request is about to be sent.
    curl_off_t connect_us = 0;
    curl_off_t pretransfer_us = 0;
    curl_easy_getinfo(self.easy_, CURLINFO_CONNECT_TIME_T, &connect_us);
    curl_easy_getinfo(self.easy_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
    if (connect_us <= 0 && pretransfer_us <= 0) return 0;
    self.connected_ = true;
    self.mark_ = now;
  }
  // The counters start again with each response that libcurl follows by itself.
  if (dlnow < self.mark_dl_) self.mark_dl_ = dlnow;
  if (ulnow < self.mark_ul_) self.mark_ul_ = ulnow;
  if (dlnow - self.mark_dl_ >= self.min_bytes_ || ulnow - self.mark_ul_ >= self.min_bytes_) {
    self.mark_dl_ = dlnow;
    self.mark_ul_ = ulnow;
    self.mark_ = now;
  } else if (now - self.mark_ >= self.limit_) {
    self.stalled_ = true;
    return 1;
  }
  return 0;
}

}  // namespace lumikon
