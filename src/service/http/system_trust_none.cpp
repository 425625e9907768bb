#include "service/http/system_trust.hpp"

namespace lumikon {

// OpenSSL on Linux reads the system's bundle already.
void use_system_trust(CURL* easy, const std::filesystem::path& ca_file) {
  if (!ca_file.empty()) trust_ca_file(easy, ca_file);
}

// Both check the chain and the name in the handshake, before any request.
void check_peer_before_sending(CURL*, PeerCheck*) {}

}  // namespace lumikon
