#include "service/curl_support.hpp"

#include <new>

#include "service/url_rules.hpp"

namespace lumikon {

void append_header(CurlSlist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw std::bad_alloc();
  list.release();
  list.reset(grown);
}

CurlUrl parse_service_url(std::string_view url) {
  const bool https = url.substr(0, 8) == "https://";
  std::optional<UriHost> rfc;
  if (!https) {
    if (url.substr(0, 7) != "http://") return nullptr;
    rfc = rfc3986_host(url);
    if (!rfc || rfc->scheme != "http" || (rfc->host != "127.0.0.1" && rfc->host != "localhost"))
      return nullptr;
  }

  CurlUrl parsed(curl_url());
  if (!parsed) throw std::bad_alloc();
  const std::string text(url);
  if (text.find('\0') != std::string::npos) return nullptr;
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;

  char* scheme = nullptr;
  char* host = nullptr;
  const bool read = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
  const std::string curl_scheme = read && scheme ? scheme : "";
  const std::string curl_host = read && host ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (!read) return nullptr;
  // The host that is checked must be the host that is reached.
  if (https ? curl_scheme != "https" : (curl_scheme != "http" || curl_host != rfc->host))
    return nullptr;

  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_OPTIONS, nullptr, 0);
  return parsed;
}

void StallGuard::attach(CURL* easy) {
  easy_ = easy;
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &StallGuard::on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
}

int StallGuard::on_progress(void* self_ptr, curl_off_t, curl_off_t dlnow, curl_off_t,
                            curl_off_t ulnow) {
  auto& self = *static_cast<StallGuard*>(self_ptr);
  const auto now = std::chrono::steady_clock::now();
  if (!self.connected_) {
    // Until the connection stands, CURLOPT_CONNECTTIMEOUT is the limit in force.
    curl_off_t connect_us = 0;
    curl_easy_getinfo(self.easy_, CURLINFO_CONNECT_TIME_T, &connect_us);
    if (connect_us <= 0) return 0;
    self.connected_ = true;
    if (self.last_ == std::chrono::steady_clock::time_point{}) self.last_ = now;
  }
  if (dlnow != self.last_dl_ || ulnow != self.last_ul_) {
    self.last_dl_ = dlnow;
    self.last_ul_ = ulnow;
    self.last_ = now;
  } else if (now - self.last_ >= self.limit_) {
    self.fired_ = true;
    return 1;
  }
  return 0;
}

void apply_transfer_options(CURL* easy, std::chrono::milliseconds timeout,
                            const std::filesystem::path& ca_file, StallGuard& guard) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  if (!ca_file.empty()) {
    const std::string ca = ca_file.string();
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());  // libcurl copies the string
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);
  guard.attach(easy);
}

bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SEND_ERROR:
      return true;
    default:
      return false;
  }
}

}  // namespace lumikon
