#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumikon {

// The proxies to try for one request, in order, as a configuration script lists them: each a
// proxy URL libcurl understands ("http://host:port", "socks5://host:port"), "" for a direct
// connection. No entry at all means directly too. A single proxy converts to a list of one.
struct ProxyList {
  ProxyList() = default;
  ProxyList(std::string proxy) : entries{std::move(proxy)} {}    // NOLINT: one proxy is a list
  ProxyList(const char* proxy) : entries{std::string(proxy)} {}  // NOLINT
  ProxyList(std::vector<std::string> list) : entries(std::move(list)) {}  // NOLINT

  std::vector<std::string> entries;
};

// The system's proxies for one URL. Windows and macOS ask the system (a configuration script
// included), Linux the desktop's settings through libproxy; elsewhere there are no system
// settings to read. Called on worker threads.
ProxyList system_proxy_for(const std::string& url);

using SystemProxyLookup = std::function<ProxyList(const std::string& url)>;

// The proxies a request to `url` (with its `scheme` and `host` as libcurl reads them) tries in
// order, never none ("" for a direct connection): the standard variables as libcurl reads them
// (https_proxy or HTTPS_PROXY, http_proxy, all_proxy or ALL_PROXY, no_proxy or NO_PROXY)
// first, then the system's settings. A loopback host never goes through a proxy. This is the
// only decision: libcurl is told the proxy, or none, and never applies a no_proxy list of its
// own.
std::vector<std::string> proxy_for(const std::string& url, const std::string& scheme,
                                   const std::string& host, const SystemProxyLookup& system);

// True when `no_proxy` (the variable's list) exempts `host` (as libcurl's parser gives it),
// as libcurl 7.88 decides: the whole value "*"; entries apart by commas or blanks; a name
// equal to the host or a domain it is under, without regard to case, one leading and one
// trailing dot ignored on either side; for an IPv4 host, an address or a network
// ("10.0.0.0/8"). An entry with a port matches nothing. An IPv6 host is compared as an
// address, with or without brackets and a prefix length (libcurl 7.88 compares its text).
bool no_proxy_covers(std::string_view no_proxy, std::string_view host);

// True when libcurl can use `proxy` as it stands: a URL (the scheme may be left out) with a
// host, of a scheme libcurl speaks to proxies. libcurl would quote any other setting whole,
// credentials and all, in its error.
bool is_usable_proxy(const std::string& proxy);

// The user information of a proxy setting, however malformed: whatever stands between its
// "://" and its last '@', and its parts. What must never leave in details or the log.
struct ProxyCredentials {
  std::string_view user_info, user, password;  // views into the setting; empty: none
};
ProxyCredentials proxy_credentials(std::string_view proxy);

// The entries of a Windows proxy list ("host:port", or "http=host:port;https=host:port;
// socks=host:port", entries apart by ';' or white space; a script's answer lists several) that
// serve `scheme`, in order, as proxy URLs for libcurl: those named for the scheme, then those
// for any, and SOCKS only when there are neither. Empty when none does.
std::vector<std::string> proxies_from_list(std::string_view list, const std::string& scheme);

// True when a Windows bypass list exempts `host`: a pattern with '*' for any run of
// characters (without regard to case), or "<local>" for a name without a dot.
bool proxy_list_bypasses(std::string_view bypass, const std::string& host);

// "host:port" of a proxy URL for messages and the log: never its user name or password.
std::string proxy_address(const std::string& proxy);

}  // namespace lumikon
