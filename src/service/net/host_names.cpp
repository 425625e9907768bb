#include "service/net/host_names.hpp"

#include <string>

#include "config/utf8.hpp"

namespace lumikon {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::optional<Ipv4Address> ipv4_address(std::string_view text) {
  Ipv4Address out{};
  std::size_t part = 0, digits = 0;
  unsigned value = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      if (digits > 0 && value == 0) return std::nullopt;  // a leading zero
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 255) return std::nullopt;
      ++digits;
    } else if (c == '.' && digits > 0 && part < 3) {
      out[part++] = static_cast<std::uint8_t>(value);
      value = 0;
      digits = 0;
    } else {
      return std::nullopt;
    }
  }
  if (part != 3 || digits == 0) return std::nullopt;
  out[3] = static_cast<std::uint8_t>(value);
  return out;
}

std::optional<Ipv6Address> ipv6_address(std::string_view text) {
  Ipv6Address out{};
  std::size_t filled = 0;               // bytes written
  std::size_t gap = std::string::npos;  // where "::" stands, in bytes
  if (text.substr(0, 2) == "::") {
    gap = 0;
    text.remove_prefix(2);
    if (text.empty()) return out;
  } else if (text.empty() || text.front() == ':') {
    return std::nullopt;
  }
  while (true) {
    // A dotted IPv4 tail takes the last four bytes.
    const std::size_t end = text.find(':');
    const std::string_view group = text.substr(0, end);
    if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
      const auto v4 = ipv4_address(group);
      if (!v4 || filled > 12) return std::nullopt;
      for (const std::uint8_t byte : *v4) out[filled++] = byte;
      break;
    }
    if (group.empty() || group.size() > 4 || filled > 14) return std::nullopt;
    unsigned value = 0;
    for (const char c : group) {
      const int digit = hex_digit(c);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    out[filled++] = static_cast<std::uint8_t>(value >> 8);
    out[filled++] = static_cast<std::uint8_t>(value & 0xFF);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
    if (!text.empty() && text.front() == ':') {
      if (gap != std::string::npos) return std::nullopt;  // a second "::"
      gap = filled;
      text.remove_prefix(1);
      if (text.empty()) break;
    } else if (text.empty()) {
      return std::nullopt;  // a trailing single ':'
    }
  }
  if (gap == std::string::npos) return filled == 16 ? std::optional(out) : std::nullopt;
  if (filled == 16) return std::nullopt;  // "::" must stand for at least one group
  // Move what followed the gap to the end; zeros fill the gap.
  const std::size_t tail = filled - gap;
  for (std::size_t i = 0; i < tail; ++i) out[15 - i] = out[filled - 1 - i];
  for (std::size_t i = gap; i < 16 - tail; ++i) out[i] = 0;
  return out;
}

bool is_loopback_host(std::string_view host) {
  std::string name = ascii_lower(host);
  if (!name.empty() && name.back() == '.') name.pop_back();  // the root, written out
  if (name == "localhost" || ends_with(name, ".localhost")) return true;
  if (const auto v4 = ipv4_address(host)) return (*v4)[0] == 127;
  std::string_view inner = host;
  if (inner.size() > 2 && inner.front() == '[' && inner.back() == ']')
    inner = inner.substr(1, inner.size() - 2);
  const auto v6 = ipv6_address(inner);
  if (!v6) return false;
  const Ipv6Address& a = *v6;
  bool zeros_before_last = true;
  for (std::size_t i = 0; i < 15; ++i) zeros_before_last = zeros_before_last && a[i] == 0;
  if (zeros_before_last && a[15] == 1) return true;  // ::1
  // ::ffff:127.x.y.z, IPv4's loopback seen through an IPv6 socket.
  for (std::size_t i = 0; i < 10; ++i)
    if (a[i] != 0) return false;
  return a[10] == 0xFF && a[11] == 0xFF && a[12] == 127;
}

bool is_service_loopback_name(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost";
}

}  // namespace lumikon
