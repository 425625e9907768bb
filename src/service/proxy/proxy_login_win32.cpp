#include "service/proxy/proxy_login.hpp"

#include "service/proxy/proxy.hpp"

namespace lumikon {

void set_proxy_login(CURL* easy, const std::string& proxy) {
  if (proxy.empty() || !proxy_credentials(proxy).user_info.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    return;
  }
  // An office proxy that wants the Windows login: libcurl's form for "the current user through
  // SSPI" is an empty user name and password. Only the schemes that carry that login are
  // offered; Basic or Digest would send an empty password for nothing.
  curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, ":");
  curl_easy_setopt(easy, CURLOPT_PROXYAUTH,
                   static_cast<unsigned long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
}

}  // namespace lumikon
