#include "service/curl_support.hpp"

#include <new>

#include "common/decimal.hpp"

namespace lumikon {

std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  std::string out;
  if (curl_url_get(url, part, &text, 0) == CURLUE_OK && text) out = text;
  curl_free(text);
  return out;
}

void append_header(CurlSlist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw std::bad_alloc();
  list.release();
  list.reset(grown);
}

bool is_loopback_host(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1";
}

// A header of the final response; empty when it has none.
std::string response_header(CURL* easy, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return {};
  return header->value;
}

// The Location of the last response that had one. A redirect that libcurl refused to follow
// leaves its response as one request past those counted as followed.
std::string last_location(CURL* easy) {
  long followed = 0;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &followed);
  for (int request = static_cast<int>(followed) + 1; request >= 0; --request) {
    curl_header* location = nullptr;
    if (curl_easy_header(easy, "Location", 0, CURLH_HEADER, request, &location) == CURLHE_OK)
      return location->value;
  }
  return {};
}

CurlTransfer::CurlTransfer(CURLU* url, const TransferLimits& limits,
                           const std::filesystem::path& ca_file)
    : easy_(curl_easy_init()), guard_(limits.timeout, limits.min_bytes_per_stall_limit) {
  if (!easy_) throw std::bad_alloc();
  CURL* easy = easy_.get();
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors_);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
  // Schannel and the system's trust store. A revocation server out of reach (blocked, or an
  // antivirus that inspects HTTPS with its own root) would otherwise fail every download;
  // a certificate that is known to be revoked still fails.
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS,
                   static_cast<long>(CURLSSLOPT_NATIVE_CA | CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
  if (!ca_file.empty()) {
    const std::string ca = ca_file.string();
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());  // libcurl copies the string
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline.count()));
  guard_.attach(easy);

  curl_easy_setopt(easy, CURLOPT_CURLU, url);
  host_ = url_part(url, CURLUPART_HOST);
  // A proxy would see what is said to this machine's own service, the access code included.
  if (is_loopback_host(host_)) curl_easy_setopt(easy, CURLOPT_PROXY, "");
}

CURLcode CurlTransfer::perform() {
  const CURLcode code = curl_easy_perform(easy_.get());
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status_);
  return code;
}

std::string CurlTransfer::details(CURLcode code) const {
  std::string out = "libcurl " + decimal(static_cast<int>(code)) + ": " + curl_easy_strerror(code);
  if (errors_[0] != '\0') out += " (" + std::string(errors_) + ")";
  if (status_ != 0) out += "; HTTP " + decimal(status_);
  if (!host_.empty()) out += "; " + host_;
  return out;
}

}  // namespace lumikon
