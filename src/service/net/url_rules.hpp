#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/net/curl_handles.hpp"

// Which URLs the program may reach, read once by libcurl's own parser so that the URL that
// is checked is the URL that is requested.
namespace lumikon {

// Scheme and host of an absolute URI read strictly by RFC 3986 (no percent-decoding, no
// case folding). Empty when the text is not an RFC 3986 URI with an authority.
struct UriHost {
  std::string scheme;
  std::string host;
};
std::optional<UriHost> rfc3986_host(std::string_view uri);

// The service base URL: API_URL with every trailing "/" removed.
std::string service_base_url(std::string_view api_url);

// `url` read by libcurl, without any user information (credentials in a URL would leave in
// an Authorization header). Null when the text holds a NUL or libcurl cannot read it.
CurlUrl parse_url(std::string_view url);

// parse_url with the service rule applied: "https://..." as libcurl reads it, or plain
// "http://" whose host is exactly "127.0.0.1" or "localhost" both by RFC 3986 and by
// libcurl's own parser. Null when the rule refuses the URL.
CurlUrl parse_service_url(std::string_view url);

}  // namespace lumikon
