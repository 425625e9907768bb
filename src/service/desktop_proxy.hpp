#pragma once

// The Linux desktop's proxy settings through libproxy (system_proxy_libproxy.cpp). Internal to
// lumikon_core and its tests.

#include <mutex>
#include <string>

struct pxProxyFactory_;

namespace lumikon {

// libproxy's reading of the desktop's settings: which desktop (GNOME, KDE, none) is decided
// when it is made, from the session's variables; the settings themselves are followed as they
// change. Never destroyed: libproxy would unload its script engine (JavaScriptCore) with it
// while the engine's own threads still run.
class DesktopProxy {
 public:
  DesktopProxy();
  DesktopProxy(const DesktopProxy&) = delete;
  DesktopProxy& operator=(const DesktopProxy&) = delete;

  // libproxy's first answer for `url` that libcurl can use; empty for a direct connection.
  // Any thread; one lookup at a time. May take long: a script may have to be fetched and run.
  std::string proxy_for(const std::string& url);

 private:
  ~DesktopProxy() = default;

  std::mutex mutex_;
  pxProxyFactory_* factory_;
};

// What system_proxy_for asks of the process's own DesktopProxy: nothing when a proxy variable
// is set (the variables decide), and no longer than SYSTEM_PROXY_SCRIPT_TIMEOUT, after which
// the request goes directly and the lookup finishes on its own.
std::string desktop_proxy_for(DesktopProxy& desktop, const std::string& url);

}  // namespace lumikon
