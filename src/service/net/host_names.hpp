#pragma once

// This machine's names, and numeric addresses read as the system reads them: the one place
// the proxy choice, the URL rules and the curl code learn what "this machine" is.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumikon {

using Ipv4Address = std::array<std::uint8_t, 4>;
using Ipv6Address = std::array<std::uint8_t, 16>;

// Dotted decimal exactly as inet_pton reads it: four parts of 0 to 255, no leading zeros.
std::optional<Ipv4Address> ipv4_address(std::string_view text);
// IPv6 text as inet_pton reads it ("::", a dotted IPv4 tail), without brackets.
std::optional<Ipv6Address> ipv6_address(std::string_view text);

// True when `host` (as libcurl's parser gives it: any case, an IPv6 address in brackets)
// reaches this machine: "localhost" and the names under it (libcurl answers them itself),
// 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104. Nothing said to such a host may pass a proxy.
bool is_loopback_host(std::string_view host);

// The two spellings of this machine that a plain-http service address may use, exactly as
// written: "127.0.0.1" and "localhost".
bool is_service_loopback_name(std::string_view host);

}  // namespace lumikon
