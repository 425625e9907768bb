#include <array>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "test_service.hpp"

namespace lumikon::test {

// A second opinion on the program's digest: OpenSSL computes the expected values.
std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, 32> digest{};
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 0xF];
  }
  return out;
}

}  // namespace lumikon::test
