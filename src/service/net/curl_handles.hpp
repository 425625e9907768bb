#pragma once

// libcurl's C handles, owned, and the parts of a parsed URL: what every file that speaks to
// libcurl needs, below all of them. Internal to lumikon_core.

#include <memory>
#include <string>

#include <curl/curl.h>

namespace lumikon {

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// One part of a parsed URL as libcurl reads it; empty when it has none.
std::string url_part(CURLU* url, CURLUPart part);

// Appends one header line; throws on allocation failure.
void append_header(CurlSlist& list, const std::string& line);

}  // namespace lumikon
