#pragma once

#include <string>

#include <curl/curl.h>

namespace lumikon {

// True for failures to reach the peer at all: name, refusal, TLS, connect time-out.
bool is_connect_failure(CURLcode code);

// The Russian message for a failed file transfer, by libcurl's code.
std::string file_transfer_message(CURLcode code);

}  // namespace lumikon
