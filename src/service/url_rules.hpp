#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// True when a service URL may be used: "https://..." as libcurl reads it, or plain
// "http://" whose host is exactly "127.0.0.1" or "localhost" both by RFC 3986 and by
// libcurl's own parser.
bool is_allowed_service_url(std::string_view url);

}  // namespace lumikon
