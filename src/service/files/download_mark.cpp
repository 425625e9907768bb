#include "service/files/download_mark.hpp"

#include "service/net/curl_handles.hpp"
#include "service/net/url_rules.hpp"

namespace lumikon {

std::string download_origin(std::string_view url) {
  CurlUrl parsed = parse_url(url);
  if (!parsed) return {};
  // parse_url has dropped the login already; the rest that is not the origin goes here.
  for (CURLUPart part :
       {CURLUPART_QUERY, CURLUPART_FRAGMENT, CURLUPART_OPTIONS, CURLUPART_USER, CURLUPART_PASSWORD})
    curl_url_set(parsed.get(), part, nullptr, 0);
  if (curl_url_set(parsed.get(), CURLUPART_PATH, "/", 0) != CURLUE_OK) return {};
  return url_part(parsed.get(), CURLUPART_URL);
}

}  // namespace lumikon
