#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace lumikon {

// A running SHA-256: OpenSSL's EVP interface (sha256_openssl.cpp, the CPU's SHA extensions
// where present) or Windows' CNG (sha256_win32.cpp). Failures throw UserFacingError.
class Sha256 {
 public:
  Sha256();
  void update(const char* data, std::size_t size);
  // 64 lower-case hexadecimal digits; ends this digest.
  std::string hex();
  // The same of what has been fed so far, while this digest goes on.
  std::string hex_so_far() const;

 private:
  struct State;  // the provider's context, defined beside its calls
  struct StateDeleter {
    void operator()(State* state) const noexcept;
  };
  std::unique_ptr<State, StateDeleter> state_;
};

// Lower-case hexadecimal digits of `size` bytes.
inline std::string hex_digits(const unsigned char* bytes, std::size_t size) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    out += HEX[bytes[i] >> 4];
    out += HEX[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace lumikon
