#include "service/system_trust.hpp"

namespace lumikon {

void use_system_trust(CURL* easy, const std::filesystem::path& ca_file) {
  // Schannel and the system's trust store. A revocation server out of reach (blocked, or an
  // antivirus that inspects HTTPS with its own root) would otherwise fail every download;
  // a certificate that is known to be revoked still fails.
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS,
                   static_cast<long>(CURLSSLOPT_NATIVE_CA | CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (!ca_file.empty()) trust_ca_file(easy, ca_file);
}

}  // namespace lumikon
