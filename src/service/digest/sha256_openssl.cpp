#include "service/digest/sha256.hpp"

#include <array>
#include <string>

#include <openssl/evp.h>

#include "service/messages.hpp"
#include "service/service_error.hpp"

namespace lumikon {

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
};

void Sha256::StateDeleter::operator()(State* state) const noexcept {
  EVP_MD_CTX_free(state->ctx);
  delete state;
}

Sha256::Sha256() : state_(new State) {
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
    throw UserFacingError(std::string(MSG_DIGEST_START));
}

void Sha256::update(const char* data, std::size_t size) {
  if (EVP_DigestUpdate(state_->ctx, data, size) != 1)
    throw UserFacingError(std::string(MSG_DIGEST_FAILED));
}

std::string Sha256::hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned length = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest.data(), &length) != 1)
    throw UserFacingError(std::string(MSG_DIGEST_FAILED));
  return hex_digits(digest.data(), length);
}

std::string Sha256::hex_so_far() const {
  Sha256 copy;
  if (EVP_MD_CTX_copy_ex(copy.state_->ctx, state_->ctx) != 1)
    throw UserFacingError(std::string(MSG_DIGEST_FAILED));
  return copy.hex();
}

}  // namespace lumikon
