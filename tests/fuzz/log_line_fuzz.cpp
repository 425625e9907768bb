// Any bytes as a log event, masked with any secret: one line of well-formed UTF-8 within the
// length cap, with no control, bidirectional or other hidden character, and with no trace of
// the secret.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/utf8.hpp"
#include "service/limits.hpp"
#include "service/support_log/secrets.hpp"
#include "service/support_log/support_log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says how much of the rest is the secret.
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t secret_size = std::min<std::size_t>(data[0] % 16, all.size());
  const std::string_view secret = all.substr(0, secret_size);
  const std::string_view text = all.substr(secret_size);

  const std::string masked = lumikon::without_secrets(std::string(text), {secret});
  if (!secret.empty() && secret.find('*') == std::string_view::npos &&
      masked.find(secret) != std::string::npos)
    std::abort();

  const std::string line = lumikon::support_log_line({}, masked);
  constexpr std::string_view STAMP = "1970-01-01T00:00:00Z ";
  if (line.rfind(STAMP, 0) != 0 || line.back() != '\n') std::abort();
  const std::string_view body =
      std::string_view(line).substr(STAMP.size(), line.size() - STAMP.size() - 1);
  if (body.size() > lumikon::SUPPORT_LOG_MAX_LINE || !lumikon::is_valid_utf8(body)) std::abort();
  for (std::size_t at = 0; at < body.size();) {
    const auto d = lumikon::decode_utf8_at(body, at);
    if (lumikon::is_hidden_control(d->cp)) std::abort();
    at += d->length;
  }
  // Text that needs no change is kept whole, up to the cap.
  if (lumikon::is_valid_utf8(masked) && masked.size() <= lumikon::SUPPORT_LOG_MAX_LINE) {
    bool plain = true;
    for (std::size_t at = 0; at < masked.size() && plain;) {
      const auto d = lumikon::decode_utf8_at(masked, at);
      plain = !lumikon::is_hidden_control(d->cp);
      at += d->length;
    }
    if (plain && body != masked) std::abort();
  }
  return 0;
}
