#include "service/sha256.hpp"

#include <array>
#include <string>

#include "service/messages.hpp"
#include "service/service_error.hpp"

namespace lumikon {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
    throw UserFacingError(std::string(MSG_DIGEST_START));
}

void Sha256::update(const char* data, std::size_t size) {
  if (EVP_DigestUpdate(ctx_.get(), data, size) != 1)
    throw UserFacingError(std::string(MSG_DIGEST_FAILED));
}

std::string Sha256::hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned length = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1)
    throw UserFacingError(std::string(MSG_DIGEST_FAILED));
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned i = 0; i < length; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 0xF];
  }
  return out;
}

}  // namespace lumikon
