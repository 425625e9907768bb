#pragma once

#include <string>

#include <curl/curl.h>

namespace lumikon {

// True for failures to reach the peer at all: name, refusal, TLS, connect time-out.
bool is_connect_failure(CURLcode code);

// True when the proxy itself could not be reached or refused to carry the request.
bool is_proxy_failure(CURLcode code);

// Failures after which a file transfer can go on in the same partial file: the connection
// broke, stalled or could not be made again.
bool is_resumable(CURLcode code);

// Which transfer failed: a call to the download service, or the file itself.
enum class CurlCall { service, file };

// What was seen of a failed transfer, beyond libcurl's code.
struct TransferFailure {
  CURLcode code = CURLE_OK;  // CURLE_OK: the transfer ended, with an error status
  long status = 0;           // the last response's, 0 before any
  bool proxy_failed = false;
  bool headers_overflowed = false;
  bool stalled = false;            // the stall guard ended it
  bool answer_overflowed = false;  // the body went past its limit
  bool bytes_kept = false;         // the file's partial already holds bytes of it
  bool to_plain_http = false;      // the refused redirect went from https to http
  bool retries_ran_out = false;    // the file's breaks outlasted the patience or the requests
};

// The Russian message the customer reads for a failed transfer; never libcurl's own English
// words, which belong in the details.
std::string transfer_failure_message(CurlCall call, const TransferFailure& failure);

}  // namespace lumikon
