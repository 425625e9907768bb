// Which certificates a transfer trusts beyond libcurl's own defaults, per system.
#pragma once

#include <curl/curl.h>

namespace lumikon {

// Points `easy` at the system's own trust store where its TLS library does not by default.
void use_system_trust(CURL* easy);

}  // namespace lumikon
