#include "service/progress_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "common/decimal.hpp"
#include "service/messages.hpp"

namespace lumikon {
namespace {

constexpr int UNIT_SHIFT = 10;  // 1024 = 2^10

// `value` (a whole number of bytes divided by 2^(10 * unit), so exact in binary) with one
// decimal, correctly rounded with ties to even. Integers only: Apple's C++ library has the
// floating-point to_chars only from macOS 13.3 on.
std::string one_decimal(double value, std::size_t unit) {
  const int shift = UNIT_SHIFT * static_cast<int>(unit);
  const double whole = std::floor(value);
  // Both exact: the fraction keeps value's own low bits, and scaling it back by the power of
  // two that made it gives the whole bytes below one unit.
  const auto integral = static_cast<std::uint64_t>(whole);
  const auto below = static_cast<std::uint64_t>(std::ldexp(value - whole, shift));
  const std::uint64_t scaled = below * 10;  // < 10 * 2^30
  const std::uint64_t mask = (std::uint64_t{1} << shift) - 1;
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  std::uint64_t tenths = integral * 10 + (scaled >> shift);
  const std::uint64_t rest = scaled & mask;
  if (rest > half || (rest == half && tenths % 2 == 1)) ++tenths;
  return decimal(tenths / 10) + '.' + static_cast<char>('0' + tenths % 10);
}

}  // namespace

std::string human_size(std::uint64_t size) {
  static constexpr std::array<std::string_view, 4> UNITS = {UNIT_BYTES, UNIT_KIB, UNIT_MIB,
                                                            UNIT_GIB};
  // As a double, as the text has always been made: beyond 2^53 bytes the count is rounded to
  // the nearest double first. Dividing by 1024 is exact after that.
  double value = static_cast<double>(size);
  for (std::size_t unit = 0;; ++unit) {
    if (value < 1024 || unit + 1 == UNITS.size()) {
      const std::string digits = unit == 0 ? decimal(size) : one_decimal(value, unit);
      return digits + " " + std::string(UNITS[unit]);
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
