#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <openssl/evp.h>

namespace lumikon {

// A running SHA-256 on OpenSSL's EVP interface (the CPU's SHA extensions where present).
// Failures throw UserFacingError.
class Sha256 {
 public:
  Sha256();
  void update(const char* data, std::size_t size);
  // 64 lower-case hexadecimal digits; ends this digest.
  std::string hex();

 private:
  struct Deleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Deleter> ctx_;
};

}  // namespace lumikon
