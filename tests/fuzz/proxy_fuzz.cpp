// Any bytes as proxy settings, a no_proxy list and a host: the readers never fail; no
// credentials survive the masking; and no_proxy means what it means to libcurl, for every
// host libcurl's parser takes as it stands (names and IPv4; IPv6 is compared as addresses on
// purpose).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "libcurl_no_proxy.hpp"
#include "service/net/curl_handles.hpp"
#include "service/net/host_names.hpp"
#include "service/proxy/proxy.hpp"
#include "service/support_log/secrets.hpp"

namespace {

// The host as libcurl's parser gives it back; empty when it does not take it.
std::string parsed_host(const std::string& host) {
  lumikon::CurlUrl url(curl_url());
  const std::string text = "http://" + host + "/";
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  return lumikon::url_part(url.get(), CURLUPART_HOST);
}

bool plain_host(std::string_view host) {
  for (const char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '-'))
      return false;
  return !host.empty();
}

// libcurl reads a prefix length with atoi, whose overflow wraps: not a form anyone writes.
bool has_huge_prefix(std::string_view list) {
  for (std::size_t slash = list.find('/'); slash != std::string_view::npos;
       slash = list.find('/', slash + 1)) {
    std::size_t digits = 0;
    for (std::size_t i = slash + 1; i < list.size(); ++i) {
      const char c = list[i];
      if (c >= '0' && c <= '9')
        ++digits;
      else if (digits > 0 ||
               !(c == '+' || c == '-' || c == '\n' || c == '\v' || c == '\f' || c == '\r'))
        break;
    }
    if (digits > 9) return true;
  }
  return false;
}

// Whatever libcurl would quote, the password is gone from it ('*' would meet the mask).
// Checked where the user information is plain: after "scheme://", or from the start.
bool masks_password(const std::string& proxy) {
  const std::string masked =
      lumikon::without_proxy_credentials("Unsupported proxy syntax in '" + proxy + "'", proxy);
  std::string_view rest = proxy;
  const std::size_t scheme = rest.find("://");
  if (scheme != std::string_view::npos) {
    if (scheme == 0 || rest.substr(0, scheme).find_first_not_of("abcdefghijklmnopqrstuvwxyz") !=
                           std::string_view::npos)
      return true;
    rest.remove_prefix(scheme + 3);
  }
  const std::size_t at = rest.rfind('@');
  if (at == std::string_view::npos) return true;
  const std::string_view user_info = rest.substr(0, at);
  const std::size_t colon = user_info.find(':');
  if (colon == std::string_view::npos) return true;
  const std::string_view password = user_info.substr(colon + 1);
  return password.empty() || password.find('*') != std::string_view::npos ||
         masked.find(password) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) std::abort();
  // Three fields apart by NUL bytes: a no_proxy or Windows list, a host, a proxy setting.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\0');
  const std::size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
  const std::string list(input.substr(0, first));
  const std::string host(
      first == std::string_view::npos ? "" : input.substr(first + 1, second - first - 1));
  const std::string proxy(second == std::string_view::npos ? "" : input.substr(second + 1));

  const bool covered = lumikon::no_proxy_covers(list, host);
  lumikon::is_loopback_host(host);
  lumikon::proxies_from_list(list, "https");
  lumikon::proxy_list_bypasses(list, host);
  lumikon::proxy_address(proxy);

  lumikon::is_usable_proxy(proxy);
  if (!masks_password(proxy)) std::abort();

  // The same decision as libcurl's, where libcurl's parser keeps the host as written.
  if (plain_host(host) && parsed_host(host) == host && !has_huge_prefix(list) &&
      lumikon::test::libcurl_goes_direct(list, host) != covered)
    std::abort();
  return 0;
}
