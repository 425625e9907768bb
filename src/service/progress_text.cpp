#include "service/progress_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "service/messages.hpp"

namespace lumikon {

std::string human_size(std::uint64_t size) {
  static constexpr std::array<std::string_view, 4> UNITS = {UNIT_BYTES, UNIT_KIB, UNIT_MIB,
                                                            UNIT_GIB};
  double value = static_cast<double>(size);
  for (std::size_t unit = 0;; ++unit) {
    if (value < 1024 || unit + 1 == UNITS.size()) {
      // to_chars with a precision is correctly rounded on the exact binary value, ties to
      // even, and never looks at the locale.
      char buf[400];
      const auto [end, ec] =
          std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, unit == 0 ? 0 : 1);
      return std::string(buf, end) + " " + std::string(UNITS[unit]);
    }
    value /= 1024;
  }
}

ProgressEvent transfer_progress(std::uint64_t received, std::uint64_t expected) {
  const double ratio =
      expected == 0 ? 0.0
                    : std::min(1.0, static_cast<double>(received) / static_cast<double>(expected));
  return ProgressEvent{TRANSFER_PROGRESS_START + ratio * TRANSFER_PROGRESS_SPAN,
                       std::string(MSG_PROGRESS_BEFORE) + human_size(received) +
                           std::string(MSG_PROGRESS_BETWEEN) + human_size(expected)};
}

}  // namespace lumikon
