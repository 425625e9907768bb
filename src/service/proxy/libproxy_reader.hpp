#pragma once

// The Linux desktop's proxy settings through libproxy (system_proxy_libproxy.cpp). Internal to
// lumikon_core and its tests.

#include <chrono>
#include <mutex>
#include <string>

#include "service/limits.hpp"
#include "service/proxy/proxy.hpp"
#include "service/proxy/proxy_lookup.hpp"

struct pxProxyFactory_;

namespace lumikon {

// libproxy's reading of the desktop's settings: which desktop (GNOME, KDE, none) is decided
// when it is made, from the session's variables; the settings themselves are followed as they
// change. Never destroyed: libproxy would unload its script engine (JavaScriptCore) with it
// while the engine's own threads still run, and a stuck lookup may still be using it.
class DesktopProxy {
 public:
  explicit DesktopProxy(std::chrono::milliseconds cap = SYSTEM_PROXY_SCRIPT_TIMEOUT);
  DesktopProxy(const DesktopProxy&) = delete;
  DesktopProxy& operator=(const DesktopProxy&) = delete;

  // libproxy's answers for `url` that libcurl can use, in order ("" for DIRECT), through a
  // BoundedProxyLookup: no longer than `cap`, one lookup at a time. Any thread.
  ProxyList proxy_for(const std::string& url);

 private:
  ~DesktopProxy() = default;
  ProxyList read(const std::string& url);  // libproxy itself, as long as it takes

  std::mutex mutex_;
  pxProxyFactory_* factory_;
  BoundedProxyLookup lookups_;
};

// What system_proxy_for asks of the process's own DesktopProxy: nothing when a proxy variable
// is set (the variables decide), else its answer.
ProxyList desktop_proxy_for(DesktopProxy& desktop, const std::string& url);

}  // namespace lumikon
