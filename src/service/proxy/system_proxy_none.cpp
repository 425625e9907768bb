#include "service/proxy/proxy.hpp"

namespace lumikon {

// A Linux build without libproxy: the desktops keep their proxy settings each in its own
// place, and only the standard variables, read by proxy_for, are followed.
ProxyList system_proxy_for(const std::string&) { return {}; }

}  // namespace lumikon
