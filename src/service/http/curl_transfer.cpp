#include "service/http/curl_transfer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/decimal.hpp"
#include "service/http/curl_errors.hpp"
#include "service/proxy/proxy_budget.hpp"
#include "service/proxy/proxy_login.hpp"
#include "service/support_log/secrets.hpp"

namespace lumikon {

namespace {

// Longer than any scheme's name; a longer token is cut there.
constexpr std::size_t MAX_SCHEME_NAME = 32;

// The schemes the proxy asked to be logged in with, in the last answer's Proxy-Authenticate
// headers ("NTLM, Negotiate"); empty when it asked for none. Only the names: the rest of a
// challenge is the proxy's business.
std::string proxy_schemes_asked(CURL* easy) {
  std::string schemes;
  for (std::size_t index = 0;; ++index) {
    curl_header* header = nullptr;
    if (curl_easy_header(easy, "Proxy-Authenticate", index, CURLH_CONNECT | CURLH_HEADER, -1,
                         &header) != CURLHE_OK)
      break;
    std::string name;
    for (const char* c = header->value; *c != '\0' && name.size() < MAX_SCHEME_NAME; ++c) {
      const bool token = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') ||
                         (*c >= '0' && *c <= '9') || *c == '-' || *c == '_';
      if (!token) break;
      name += *c;
    }
    if (!name.empty() && schemes.find(name) == std::string::npos)
      schemes += (schemes.empty() ? "" : ", ") + name;
    if (index + 1 >= header->amount) break;
  }
  return schemes;
}

}  // namespace

// A header of the final response; empty when it has none.
std::string response_header(CURL* easy, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return {};
  return header->value;
}

// How long an answer asks to be left alone (Retry-After: seconds, or a date taken against the
// answer's own Date so that a wrong clock here changes nothing), at most `cap`; zero when it
// says nothing readable or a time already past.
std::chrono::milliseconds retry_after(CURL* easy, std::chrono::milliseconds cap) {
  const std::string value = response_header(easy, "Retry-After");
  if (value.empty()) return std::chrono::milliseconds(0);
  // Past the cap, every value is the cap: no sum here can overflow.
  const std::int64_t most = cap.count() / 1000 + 1;
  std::int64_t seconds = 0;
  if (value.find_first_not_of("0123456789") == std::string::npos) {
    for (const char c : value) seconds = std::min(most, seconds * 10 + (c - '0'));
  } else {
    const time_t at = curl_getdate(value.c_str(), nullptr);
    if (at == -1) return std::chrono::milliseconds(0);
    time_t now = curl_getdate(response_header(easy, "Date").c_str(), nullptr);
    if (now == -1) now = std::time(nullptr);
    seconds = std::max<std::int64_t>(0, static_cast<std::int64_t>(at) - now);
  }
  return std::min(cap, std::chrono::milliseconds(std::min(seconds, most) * 1000));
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
                           const std::filesystem::path& ca_file, SystemProxyLookup system_proxy)
    : easy_(curl_easy_init()),
      url_(curl_url_dup(url)),
      system_proxy_(std::move(system_proxy)),
      deadline_(limits.deadline),
      connect_timeout_(limits.timeout),
      guard_(limits.timeout, limits.min_bytes_per_stall_limit) {
  if (!easy_ || !url_) throw std::bad_alloc();
  CURL* easy = easy_.get();
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors_);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  use_system_trust(easy, ca_file);
  // A CA file makes libcurl check the chain and the name itself, against that file alone.
  if (ca_file.empty()) check_peer_before_sending(easy, &peer_check_);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline.count()));
  guard_.attach(easy);
  first_scheme_ = url_part(url_.get(), CURLUPART_SCHEME);
  host_ = url_part(url_.get(), CURLUPART_HOST);
  scheme_ = first_scheme_;
}

void CurlTransfer::follow_redirects(long max) {
  max_redirects_ = max;
  // libcurl reads each redirect's answer as when following (its body skipped, the
  // connection kept when it can), then stops with CURLE_TOO_MANY_REDIRECTS and the target
  // in CURLINFO_REDIRECT_URL: the next request is perform()'s, through its own proxy.
  curl_easy_setopt(easy_.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy_.get(), CURLOPT_MAXREDIRS, 0L);
}

void CurlTransfer::aim(const std::string& proxy) {
  CURL* easy = easy_.get();
  proxy_ = proxy;
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy_.c_str());  // libcurl copies the string
  set_proxy_login(easy, proxy_);
  // The choice is the only one: libcurl applies no no_proxy list of its own.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
}

bool CurlTransfer::unreached(CURLcode code) const {
  if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_RESOLVE_HOST ||
      code == CURLE_COULDNT_CONNECT)
    return true;
  // Timed out before a word of the request was sent: libcurl marks the moment just before it
  // sends (after the proxy's tunnel and TLS). A request that went out may have been acted on
  // (an activation), so it never goes again through the next entry.
  curl_off_t pretransfer_us = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
  return code == CURLE_OPERATION_TIMEDOUT && pretransfer_us <= 0;
}

namespace {

// True when a proxy setting names a host that is not plain ASCII: libcurl must convert it
// (IDN), which fails for some names and in some locales.
bool non_ascii_host(const std::string& proxy) {
  const std::string address = proxy_address(proxy);
  for (const char c : address)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

}  // namespace

CURLcode CurlTransfer::request(std::chrono::steady_clock::time_point started) {
  using std::chrono::milliseconds;
  CURL* easy = easy_.get();
  curl_easy_setopt(easy, CURLOPT_CURLU, url_.get());
  host_ = url_part(url_.get(), CURLUPART_HOST);
  scheme_ = url_part(url_.get(), CURLUPART_SCHEME);
  peer_check_.tls = scheme_ == "https";
  peer_check_.host = host_.size() > 2 && host_.front() == '[' && host_.back() == ']'
                         ? host_.substr(1, host_.size() - 2)
                         : host_;
  // Chosen here, not by libcurl, so that a failure can be told to be the proxy's. A proxy
  // would see what is said to this machine's own service, the access code included:
  // proxy_for never gives one for a loopback host.
  std::vector<std::string> choices =
      proxy_for(url_part(url_.get(), CURLUPART_URL), scheme_, host_, system_proxy_);
  const std::string first = choices.front();
  // libcurl would quote any other setting whole, credentials and all, in its error.
  std::erase_if(choices, [](const std::string& p) { return !p.empty() && !is_usable_proxy(p); });
  if (choices.empty()) {
    proxy_ = first;
    // Never quoted: a setting that cannot be read may hold a password anywhere.
    return fail(CURLE_COULDNT_RESOLVE_PROXY, "the proxy setting cannot be read");
  }
  // A few entries, none found unreachable lately; together no longer than one connection
  // time-out: each entry may take an even share of what earlier ones left.
  choices = proxies_to_try(choices);
  const auto tries_started = std::chrono::steady_clock::now();
  CURLcode code = CURLE_OK;
  for (std::size_t index = 0; index < choices.size(); ++index) {
    const std::string& choice = choices[index];
    aim(choice);
    const auto spent =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - tries_started);
    const auto share = (connect_timeout_ - spent) / static_cast<long>(choices.size() - index);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max(share, milliseconds(1)).count()));
    if (deadline_.count() > 0) {
      // The deadline is the whole chain's.
      const auto left = deadline_ - std::chrono::duration_cast<milliseconds>(
                                        std::chrono::steady_clock::now() - started);
      if (left <= milliseconds(0)) return fail(CURLE_OPERATION_TIMEDOUT, "deadline reached");
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    guard_.request_starting();
    peer_check_.refusal.clear();
    code = curl_easy_perform(easy);
    // The server's certificate refused before the request left (Windows) or in the handshake
    // (macOS, where the system's reason replaces OpenSSL's bare "certificate not trusted"): a
    // TLS failure, in the words of the check that refused it.
    if ((code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_PEER_FAILED_VERIFICATION) &&
        !peer_check_.refusal.empty())
      code = fail(CURLE_PEER_FAILED_VERIFICATION, peer_check_.refusal);
    // A proxy host libcurl cannot read fails that entry, not the URL.
    if (code == CURLE_URL_MALFORMAT && !choice.empty() && non_ascii_host(choice))
      code = fail(CURLE_COULDNT_RESOLVE_PROXY, "the proxy's host name cannot be read");
    guard_.transfer_ended(code);
    // A script's list names what to try when one of its entries cannot be reached.
    if (!unreached(code)) break;
    note_unreachable_proxy(choice);
  }
  return code;
}

CURLcode CurlTransfer::fail(CURLcode code, const std::string& words) {
  std::snprintf(errors_, sizeof errors_, "%s", words.c_str());
  return code;
}

CURLcode CurlTransfer::perform() {
  CURL* easy = easy_.get();
  const auto started = std::chrono::steady_clock::now();
  for (long followed = 0;; ++followed) {
    const CURLcode code = request(started);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status_);
    if (max_redirects_ < 0 || code != CURLE_TOO_MANY_REDIRECTS) return code;
    char* next = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr)
      return code;
    if (followed == max_redirects_)
      return fail(code, "Maximum (" + decimal(max_redirects_) + ") redirects followed");
    if (curl_url_set(url_.get(), CURLUPART_URL, next, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
      return fail(CURLE_URL_MALFORMAT, "redirect to an unreadable URL");
    // As for the first URL: credentials in it would leave in an Authorization header.
    curl_url_set(url_.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(url_.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(url_.get(), CURLUPART_OPTIONS, nullptr, 0);
    const std::string scheme = url_part(url_.get(), CURLUPART_SCHEME);
    if ((scheme != "http" && scheme != "https") || (first_scheme_ == "https" && scheme != "https"))
      return fail(CURLE_UNSUPPORTED_PROTOCOL, "redirect to " + scheme + " refused");
  }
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
  // The server's own line says which of its parts answered (a gateway, a cache, the origin).
  if (status_ != 0)
    parts.push_back("HTTP " + decimal(status_) +
                    (guard_.status_line().empty() ? "" : " (" + guard_.status_line() + ")"));
  if (!host_.empty()) parts.push_back(host_);
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
  if (!proxy_.empty()) {
    out += "; proxy " + proxy_address(proxy_);
    // A login the proxy refused: which scheme it wanted tells support whether the Windows
    // login, a password or nothing the client speaks was asked for.
    long connect_status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &connect_status);
    if (connect_status == 407 || status_ == 407) {
      const std::string schemes = proxy_schemes_asked(easy_.get());
      out += "; proxy login asked: " + (schemes.empty() ? std::string("none named") : schemes);
    }
    // libcurl's words may quote the proxy's setting, whole and however malformed.
    out = without_proxy_credentials(std::move(out), proxy_);
  }
  return out;
}

TransferFailure CurlTransfer::failure(CURLcode code) const {
  TransferFailure failure;
  failure.code = code;
  failure.status = status_;
  failure.proxy_failed = proxy_failed(code);
  failure.headers_overflowed = guard_.headers_overflowed();
  failure.stalled = guard_.stalled();
  return failure;
}

bool CurlTransfer::proxy_failed(CURLcode code) const {
  if (is_proxy_failure(code)) return true;
  // Over plain http the proxy answers in the server's place: a 407 is always its own, and a
  // 403 is its refusal when it carries the proxy's error mark (squid and its kin).
  if (!proxy_.empty() && scheme_ == "http" &&
      (status_ == 407 ||
       (status_ == 403 && !response_header(easy_.get(), "X-Squid-Error").empty())))
    return true;
  if (proxy_.empty() || code == CURLE_OK) return false;
  // The proxy answered the tunnel's CONNECT with anything but success (407, 502...).
  long connect_status = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &connect_status);
  if (connect_status != 0 && (connect_status < 200 || connect_status > 299)) return true;
  // Through a proxy, the only connection this client makes is the one to the proxy.
  if (code == CURLE_COULDNT_CONNECT) return true;
  // Silent before the tunnel was open (https always goes through one).
  const bool timed_out =
      code == CURLE_OPERATION_TIMEDOUT || (code == CURLE_ABORTED_BY_CALLBACK && guard_.stalled());
  return timed_out && connect_status == 0 && status_ == 0 && scheme_ == "https";
}

}  // namespace lumikon
