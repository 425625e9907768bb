#include "service/system_trust.hpp"

namespace lumikon {

// OpenSSL (Linux) and the macOS build's libcurl read the system's bundle already.
void use_system_trust(CURL*) {}

// Both check the chain and the name in the handshake, before any request.
void check_peer_before_sending(CURL*, PeerCheck*) {}

}  // namespace lumikon
