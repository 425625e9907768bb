#include "service/system_trust.hpp"

namespace lumikon {

// OpenSSL on Linux reads the system's bundle already.
void use_system_trust(CURL* easy, const std::filesystem::path& ca_file) {
  if (!ca_file.empty()) trust_ca_file(easy, ca_file);
}

}  // namespace lumikon
