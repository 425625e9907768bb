#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lumikon {

// The system's proxy for one URL, as a proxy URL libcurl understands ("http://host:port",
// "socks5://host:port"); empty for a direct connection. Windows and macOS ask the system
// (a configuration script included); elsewhere there are no system settings to read.
// Called on worker threads.
std::string system_proxy_for(const std::string& url);

using SystemProxyLookup = std::function<std::string(const std::string& url)>;

// The proxy a request to `url` (with its `scheme` and `host` as libcurl reads them) goes
// through, empty for none: the standard variables as libcurl reads them (https_proxy or
// HTTPS_PROXY, http_proxy, all_proxy or ALL_PROXY, no_proxy or NO_PROXY) first, then the
// system's settings. A loopback host never goes through a proxy.
std::string proxy_for(const std::string& url, const std::string& scheme, const std::string& host,
                      const SystemProxyLookup& system);

// The hosts that never go through the proxy, for libcurl's CURLOPT_NOPROXY, which it also
// applies to redirects: this machine's names, then what no_proxy or NO_PROXY lists.
std::string hosts_without_proxy();

// True when `no_proxy` (the variable's comma-separated list) exempts `host`: "*", the host
// itself, or a domain it is under (".example.com" and "example.com" both cover
// "a.example.com"); without regard to case.
bool no_proxy_covers(std::string_view no_proxy, std::string_view host);

// The entry of a Windows proxy list ("host:port", or "http=host:port;https=host:port;
// socks=host:port", entries apart by ';' or white space) that serves `scheme`, as a proxy URL
// for libcurl; empty when none does.
std::string proxy_from_list(std::string_view list, const std::string& scheme);

// True when a Windows bypass list exempts `host`: a pattern with '*' for any run of
// characters (without regard to case), or "<local>" for a name without a dot.
bool proxy_list_bypasses(std::string_view bypass, const std::string& host);

// "host:port" of a proxy URL for messages and the log: never its user name or password.
std::string proxy_address(const std::string& proxy);

}  // namespace lumikon
