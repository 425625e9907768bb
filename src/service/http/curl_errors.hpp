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

// The Russian message for a failed file transfer, by libcurl's code; never libcurl's own
// English words, which belong in the details.
std::string file_transfer_message(CURLcode code);

}  // namespace lumikon
