#include "service/curl_support.hpp"

#include <new>
#include <string>
#include <vector>

#include "common/decimal.hpp"
#include "service/curl_errors.hpp"
#include "service/support_log.hpp"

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
                           const std::filesystem::path& ca_file,
                           const SystemProxyLookup& system_proxy)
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
  scheme_ = url_part(url, CURLUPART_SCHEME);
  // Chosen here, not by libcurl, so that a failure can be told to be the proxy's. An empty
  // string is a direct connection. A proxy would see what is said to this machine's own
  // service, the access code included: proxy_for never gives one for a loopback host.
  proxy_ =
      proxy_for(url_part(url, CURLUPART_URL), url_part(url, CURLUPART_SCHEME), host_, system_proxy);
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy_.c_str());  // libcurl copies the string
  // A redirect to this machine must not go through the proxy either.
  if (!proxy_.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, hosts_without_proxy().c_str());
}

CURLcode CurlTransfer::perform() {
  const CURLcode code = curl_easy_perform(easy_.get());
  guard_.transfer_ended(code);
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status_);
  return code;
}

std::string CurlTransfer::details(CURLcode code) const {
  std::vector<std::string> parts;
  // A transfer that went through says nothing of libcurl: the answer itself was the failure.
  if (code != CURLE_OK) {
    std::string said =
        "libcurl " + decimal(static_cast<int>(code)) + ": " + curl_easy_strerror(code);
    if (errors_[0] != '\0') said += " (" + std::string(errors_) + ")";
    parts.push_back(std::move(said));
  }
  if (status_ != 0) parts.push_back("HTTP " + decimal(status_));
  if (!host_.empty()) parts.push_back(host_);
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
  if (!proxy_.empty()) {
    out += "; proxy " + proxy_address(proxy_);
    // libcurl's words might quote the proxy's URL; its credentials stay out of the details.
    CurlUrl parsed(curl_url());
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, proxy_.c_str(),
                               CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
      out = without_secrets(std::move(out), {url_part(parsed.get(), CURLUPART_USER),
                                             url_part(parsed.get(), CURLUPART_PASSWORD)});
    }
  }
  return out;
}

bool CurlTransfer::proxy_failed(CURLcode code) const {
  if (is_proxy_failure(code)) return true;
  if (proxy_.empty() || code == CURLE_OK) return false;
  // The proxy answered the tunnel's CONNECT with anything but success (407, 502...).
  long connect_status = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &connect_status);
  if (connect_status != 0 && (connect_status < 200 || connect_status > 299)) return true;
  // Through a proxy, the only connection this client makes is the one to the proxy.
  if (code == CURLE_COULDNT_CONNECT) return true;
  // Silent before the tunnel was open (https always goes through one).
  const bool timed_out =
      code == CURLE_OPERATION_TIMEDOUT || (code == CURLE_ABORTED_BY_CALLBACK && guard_.fired());
  return timed_out && connect_status == 0 && status_ == 0 && scheme_ == "https";
}

}  // namespace lumikon
