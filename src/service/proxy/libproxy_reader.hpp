#pragma once

// The Linux desktop's proxy settings through libproxy, asked from the helper program
// (system_proxy_libproxy.cpp, proxy_helper.hpp). Internal to lumikon_core and its tests.

#include <chrono>
#include <filesystem>
#include <string>

#include "service/limits.hpp"
#include "service/proxy/proxy.hpp"
#include "service/proxy/proxy_helper.hpp"
#include "service/proxy/proxy_lookup.hpp"

namespace lumikon {

// libproxy's reading of the desktop's settings, one run of `helper` per lookup: which desktop
// (GNOME, KDE, none) libproxy finds from the session's variables, and the settings as they
// are then. The downloader's own process never loads libproxy, which runs a PAC script from
// the network inside itself.
class DesktopProxy {
 public:
  explicit DesktopProxy(std::filesystem::path helper = proxy_helper_path(),
                        std::chrono::milliseconds cap = SYSTEM_PROXY_SCRIPT_TIMEOUT,
                        std::chrono::milliseconds pause = SYSTEM_PROXY_FAILED_PAUSE);
  DesktopProxy(const DesktopProxy&) = delete;
  DesktopProxy& operator=(const DesktopProxy&) = delete;

  // libproxy's answers for `url` that libcurl can use, in order ("" for DIRECT), through a
  // BoundedProxyLookup: no longer than `cap`, one lookup at a time. Any thread.
  ProxyList proxy_for(const std::string& url);

 private:
  BoundedProxyLookup lookups_;
};

// The helper's entries as proxy URLs for libcurl, in order ("" for direct); kinds libcurl does
// not speak are left out.
ProxyList curl_proxies(const std::vector<std::string>& entries);

// What system_proxy_for asks of the process's own DesktopProxy: nothing when a proxy variable
// is set (the variables decide), else its answer.
ProxyList desktop_proxy_for(DesktopProxy& desktop, const std::string& url);

}  // namespace lumikon
