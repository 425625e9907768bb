#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <curl/curl.h>

namespace lumikon {

// Guards one transfer against a peer that stops answering. Aborts a transfer that stalls once the
// connection stands: when fewer than `min_bytes` of body (received or sent) have moved within
// `limit`. Header and trailer lines never count as movement, and past MAX_HEADER_BYTES of them the
// transfer is aborted: a server that sends only headers is not answering. No limit on the whole
// transfer here. Lives on the stack of the thread that runs curl_easy_perform; every callback below
// runs on that thread.
class TransferGuard {
 public:
  TransferGuard(std::chrono::milliseconds limit, std::uint64_t min_bytes)
      : limit_(limit), min_bytes_(static_cast<curl_off_t>(min_bytes)) {}
  TransferGuard(const TransferGuard&) = delete;
  TransferGuard& operator=(const TransferGuard&) = delete;

  // Installs the progress and header callbacks with this guard as their data.
  void attach(CURL* easy);
  // Before each curl_easy_perform: the stall clock starts afresh with each request of a
  // chain, so that nothing done between two of them (a proxy lookup) counts as the server's.
  void request_starting();
  // Once curl_easy_perform has returned with `code`.
  void transfer_ended(CURLcode code);
  bool stalled() const { return stalled_; }
  // The client itself held the transfer (it waited for room for the bytes): that time is not
  // the server's, and the stall clock starts again. On the transfer's thread.
  void waited() { mark_ = std::chrono::steady_clock::now(); }
  // Once `flag` is set (from any thread) the transfer is aborted at its next progress call,
  // with CURLE_ABORTED_BY_CALLBACK, even while no byte moves.
  void cancel_when(const std::atomic<bool>* flag) { cancel_ = flag; }
  // Too many header and trailer bytes, or a single header line longer than libcurl takes.
  bool headers_overflowed() const { return headers_overflowed_; }
  // The last response's status line as the server sent it ("HTTP/1.1 503 Service
  // Unavailable"), printable ASCII only and cut short, for the details of a refusal.
  const std::string& status_line() const { return status_line_; }

 private:
  // CURLOPT_HEADERFUNCTION: counts the bytes; returning less than `size` aborts the
  // transfer with CURLE_WRITE_ERROR.
  static std::size_t on_header(char* data, std::size_t one, std::size_t size, void* self);
  // CURLOPT_XFERINFOFUNCTION: non-zero aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
  static int on_progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);

  CURL* easy_ = nullptr;
  const std::chrono::milliseconds limit_;
  const curl_off_t min_bytes_;
  std::chrono::steady_clock::time_point mark_{};  // when enough last moved
  curl_off_t mark_dl_ = 0;
  curl_off_t mark_ul_ = 0;
  std::size_t header_bytes_ = 0;
  bool connected_ = false;
  bool stalled_ = false;
  bool headers_overflowed_ = false;
  const std::atomic<bool>* cancel_ = nullptr;
  std::string status_line_;
};

}  // namespace lumikon
