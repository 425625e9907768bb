#pragma once

#include <charconv>
#include <string>

namespace lumikon {

// An integer in decimal, exact and locale-free (the printf family follows LC_NUMERIC).
template <typename Integer>
std::string decimal(Integer n) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, end);
}

}  // namespace lumikon
