#include "service/digest/sha256.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <windows.h>
// after windows.h, which it needs
#include <bcrypt.h>

#include "service/messages.hpp"
#include "service/service_error.hpp"

namespace lumikon {
namespace {

constexpr std::size_t DIGEST_BYTES = 32;
// BCryptHashData takes a ULONG count: larger buffers go in pieces of this size.
constexpr std::size_t MAX_UPDATE_BYTES = 1u << 30;

bool ok(NTSTATUS status) { return status >= 0; }

// Opened once and kept for the life of the process: hash objects come from it cheaply.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    return ok(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ? handle
                                                                                         : nullptr;
  }();
  return provider;
}

}  // namespace

// CNG ships with every Windows: no OpenSSL in the Windows program just for one digest.
struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

void Sha256::StateDeleter::operator()(State* state) const noexcept {
  if (state->hash != nullptr) BCryptDestroyHash(state->hash);
  delete state;
}

Sha256::Sha256() : state_(new State) {
  const BCRYPT_ALG_HANDLE provider = sha256_provider();
  // Without a hash object buffer, CNG allocates and frees one itself.
  if (provider == nullptr ||
      !ok(BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0)))
    throw UserFacingError(std::string(MSG_DIGEST_START));
}

void Sha256::update(const char* data, std::size_t size) {
  while (size > 0) {
    const std::size_t piece = std::min(size, MAX_UPDATE_BYTES);
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data));
    if (!ok(BCryptHashData(state_->hash, bytes, static_cast<ULONG>(piece), 0)))
      throw UserFacingError(std::string(MSG_DIGEST_FAILED));
    data += piece;
    size -= piece;
  }
}

std::string Sha256::hex() {
  std::array<unsigned char, DIGEST_BYTES> digest{};
  if (!ok(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
    throw UserFacingError(std::string(MSG_DIGEST_FAILED));
  return hex_digits(digest.data(), digest.size());
}

std::string Sha256::hex_so_far() const {
  BCRYPT_HASH_HANDLE copy = nullptr;
  if (!ok(BCryptDuplicateHash(state_->hash, &copy, nullptr, 0, 0)))
    throw UserFacingError(std::string(MSG_DIGEST_FAILED));
  std::array<unsigned char, DIGEST_BYTES> digest{};
  const bool finished =
      ok(BCryptFinishHash(copy, digest.data(), static_cast<ULONG>(digest.size()), 0));
  BCryptDestroyHash(copy);
  if (!finished) throw UserFacingError(std::string(MSG_DIGEST_FAILED));
  return hex_digits(digest.data(), digest.size());
}

}  // namespace lumikon
