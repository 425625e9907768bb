#pragma once

// libcurl's own no_proxy decision, watched without any traffic: every connection is routed
// to 127.0.0.3:80 (CURLOPT_CONNECT_TO, so no name is ever looked up), the proxy is
// 127.0.0.1:1, and the socket callback refuses whichever libcurl opens first, after noting
// its port. Header-only, so that the fuzz targets can use it without the test service.

#include <cstdint>
#include <string>

#include <curl/curl.h>

namespace lumikon::test {

// True when libcurl, given `no_proxy` as CURLOPT_NOPROXY, would reach `host` directly
// rather than through a proxy. `host` is put into "http://HOST/" as it stands.
inline bool libcurl_goes_direct(const std::string& no_proxy, const std::string& host) {
  struct Seen {
    int port = -1;
  } seen;
  const auto open_socket = [](void* data, curlsocktype, curl_sockaddr* address) {
    // The port of an IPv4 or IPv6 socket address, in network order, right after the family.
    const auto* bytes = reinterpret_cast<const unsigned char*>(address->addr.sa_data);
    static_cast<Seen*>(data)->port = bytes[0] << 8 | bytes[1];
    return CURL_SOCKET_BAD;
  };
  curl_socket_t (*callback)(void*, curlsocktype, curl_sockaddr*) = open_socket;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return false;
  curl_slist* connect_to = curl_slist_append(nullptr, "::127.0.0.3:80");
  const std::string url = "http://" + host + "/";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to);
  curl_easy_setopt(easy, CURLOPT_PROXY, "http://127.0.0.1:1");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, callback);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &seen);
  curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  curl_slist_free_all(connect_to);
  return seen.port == 80;
}

}  // namespace lumikon::test
