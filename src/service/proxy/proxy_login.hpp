#pragma once

// How a request logs in to its proxy. Internal to lumikon_core; one file per system
// (proxy_login_win32.cpp, proxy_login_none.cpp).

#include <string>

#include <curl/curl.h>

namespace lumikon {

// Tells libcurl how to log in to `proxy` (empty: no proxy): with whichever scheme the proxy
// asks for (Basic, Digest, NTLM, Negotiate), as the user name and password in its URL say; on
// Windows, when the URL names none, as the user logged in to Windows (SSPI). Called before each
// request of a transfer, since each hop may have its own proxy.
void set_proxy_login(CURL* easy, const std::string& proxy);

}  // namespace lumikon
