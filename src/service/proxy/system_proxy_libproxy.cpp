#include "service/proxy/libproxy_reader.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "service/limits.hpp"
#include "service/proxy/proxy.hpp"

namespace lumikon {
namespace {

// Every variable libproxy's own environment reader would answer from. One of them set means
// the variables decide (proxy_for has read them as libcurl does); libproxy would otherwise
// answer from HTTP_PROXY, which a CGI program gets from a request, or use http_proxy for https.
constexpr const char* PROXY_VARIABLES[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "ftp_proxy",  "FTP_PROXY",  "all_proxy",   "ALL_PROXY"};

bool any_proxy_variable() {
  for (const char* name : PROXY_VARIABLES)
    if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0') return true;
  return false;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// One of libproxy's answers as a proxy URL for libcurl: "" for direct, nothing for a kind
// libcurl does not speak.
std::optional<std::string> curl_proxy(std::string_view entry) {
  if (starts_with(entry, "direct://")) return std::string();
  // The desktops' one SOCKS setting names no version; SOCKS 5 with the name resolved by the
  // proxy is what the desktops' own programs try first.
  if (starts_with(entry, "socks://")) return "socks5h://" + std::string(entry.substr(8));
  for (std::string_view scheme :
       {"http://", "https://", "socks4://", "socks4a://", "socks5://", "socks5h://"})
    if (starts_with(entry, scheme)) return std::string(entry);
  return std::nullopt;
}

}  // namespace

ProxyList curl_proxies(const std::vector<std::string>& entries) {
  std::vector<std::string> chosen;
  for (const std::string& entry : entries)
    if (auto proxy = curl_proxy(entry)) chosen.push_back(std::move(*proxy));
  return chosen;
}

DesktopProxy::DesktopProxy(std::filesystem::path helper, std::chrono::milliseconds cap,
                           std::chrono::milliseconds pause)
    : lookups_(
          [helper = std::move(helper), cap](const std::string& url) {
            ProxyHelperCaps caps;
            caps.time = cap;
            ProxyHelperAnswer answer = run_proxy_helper(helper, url, caps);
            if (!answer.answered) throw ProxyLookupFailure(answer.failure);
            return curl_proxies(answer.entries);
          },
          cap, pause) {}

ProxyList DesktopProxy::proxy_for(const std::string& url) { return lookups_.lookup(url); }

ProxyList desktop_proxy_for(DesktopProxy& desktop, const std::string& url) {
  if (any_proxy_variable()) return {};
  return desktop.proxy_for(url);
}

// The desktop's settings (GNOME, KDE, a PAC script) through libproxy, when no proxy variable is
// set, asked from the helper for each request. Never destroyed: a worker may still ask while
// the process exits.
ProxyList system_proxy_for(const std::string& url) {
  static DesktopProxy& desktop = *new DesktopProxy;
  return desktop_proxy_for(desktop, url);
}

}  // namespace lumikon
