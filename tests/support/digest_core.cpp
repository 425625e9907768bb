#include <string>
#include <string_view>

#include "service/digest/sha256.hpp"
#include "test_service.hpp"

namespace lumikon::test {

// Without OpenSSL the program's own SHA-256 serves; sha256_test pins it to known answers.
std::string sha256_hex(std::string_view data) {
  Sha256 sha;
  sha.update(data.data(), data.size());
  return sha.hex();
}

}  // namespace lumikon::test
