#include "service/system_trust.hpp"

namespace lumikon {

// OpenSSL (Linux) and the macOS build's libcurl read the system's bundle already.
void use_system_trust(CURL*) {}

}  // namespace lumikon
