#include "service/proxy.hpp"

namespace lumikon {

// Linux desktops keep their proxy settings each in its own place; the standard variables,
// read by proxy_for, are what programs there follow.
std::string system_proxy_for(const std::string&) { return {}; }

}  // namespace lumikon
