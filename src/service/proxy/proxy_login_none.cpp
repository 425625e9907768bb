#include "service/proxy/proxy_login.hpp"

namespace lumikon {

// Only credentials in the proxy's URL: libcurl answers whatever the proxy asks for with them,
// and without any it answers nothing.
void set_proxy_login(CURL* easy, const std::string&) {
  curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
}

}  // namespace lumikon
