#include "service/proxy/proxy.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>

#include "config/utf8.hpp"
#include "service/net/curl_handles.hpp"
#include "service/net/host_names.hpp"

namespace lumikon {
namespace {

// The first of the variables that is set and not empty.
std::string variable(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0') return value;
  return {};
}

// Calls `visit` with each entry of a Windows list until it returns true.
template <class Visit>
void each_entry(std::string_view list, Visit visit) {
  while (!list.empty()) {
    const std::size_t end = list.find_first_of("; \t\r\n");
    const std::string_view entry = list.substr(0, end);
    if (!entry.empty() && visit(entry)) return;
    if (end == std::string_view::npos) return;
    list.remove_prefix(end + 1);
  }
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// '*' for any run of characters; greedy with one back-track point, so linear in practice
// whatever the pattern.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The prefix length after an entry's '/', read as libcurl reads it (atoi: white space, a
// sign, digits, then anything); none when it can match nothing, being negative or past `max`.
std::optional<unsigned> prefix_length(std::string_view text, unsigned max) {
  std::size_t i = 0;
  while (i < text.size() && std::string_view(" \t\n\v\f\r").find(text[i]) != std::string_view::npos)
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (value > max) return std::nullopt;
  }
  if (negative && value != 0) return std::nullopt;
  return value;
}

// The first `bits` bits of `a` and `b` are the same.
template <std::size_t N>
bool same_prefix(const std::array<std::uint8_t, N>& a, const std::array<std::uint8_t, N>& b,
                 unsigned bits) {
  for (std::size_t i = 0; i < N && bits > 0; ++i, bits = bits > 8 ? bits - 8 : 0) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

// libcurl copies an address entry into a buffer of 128 and gives up on a longer one.
constexpr std::size_t MAX_ADDRESS_ENTRY = 127;

bool ipv4_entry_covers(const Ipv4Address& host, std::string_view entry) {
  if (entry.size() > MAX_ADDRESS_ENTRY) return false;
  const std::size_t slash = entry.find('/');
  unsigned bits = 32;
  if (slash != std::string_view::npos) {
    const auto length = prefix_length(entry.substr(slash + 1), 32);
    if (!length) return false;
    if (*length != 0) bits = *length;  // "/0" means the address alone, as in libcurl
  }
  const auto network = ipv4_address(entry.substr(0, slash));
  return network && same_prefix(host, *network, bits);
}

bool ipv6_entry_covers(const Ipv6Address& host, std::string_view entry) {
  if (entry.size() > MAX_ADDRESS_ENTRY) return false;
  const std::size_t slash = entry.find('/');
  unsigned bits = 128;
  if (slash != std::string_view::npos) {
    const auto length = prefix_length(entry.substr(slash + 1), 128);
    if (!length) return false;
    if (*length != 0) bits = *length;
  }
  std::string_view address = entry.substr(0, slash);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  const auto network = ipv6_address(address);
  return network && same_prefix(host, *network, bits);
}

// A name entry: equal to the host, or a domain the host is under.
bool name_entry_covers(std::string_view name, std::string_view entry) {
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.size() == name.size()) return same_letters(entry, name);
  return entry.size() < name.size() && name[name.size() - entry.size() - 1] == '.' &&
         same_letters(entry, name.substr(name.size() - entry.size()));
}

bool is_proxy_scheme(const std::string& scheme) {
  for (const char* known : {"http", "https", "socks", "socks4", "socks4a", "socks5", "socks5h"})
    if (scheme == known) return true;
  return false;
}

bool is_scheme_name(std::string_view text) {
  if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')))
    return false;
  for (const char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '-' || c == '.'))
      return false;
  return true;
}

}  // namespace

std::vector<std::string> proxies_from_list(std::string_view list, const std::string& scheme) {
  std::vector<std::string> for_scheme, for_all, socks;
  const auto url = [](std::string_view address) {
    return address.find("://") == std::string_view::npos ? "http://" + std::string(address)
                                                         : std::string(address);
  };
  each_entry(list, [&](std::string_view entry) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      for_all.push_back(url(entry));
      return false;
    }
    const std::string kind = ascii_lower(entry.substr(0, equals));
    const std::string_view address = entry.substr(equals + 1);
    if (address.empty()) return false;
    if (kind == scheme) for_scheme.push_back(url(address));
    // Internet Options' "Socks" is SOCKS version 4; the proxy resolves the name.
    if (kind == "socks") socks.push_back("socks4a://" + std::string(address));
    return false;
  });
  for_scheme.insert(for_scheme.end(), for_all.begin(), for_all.end());
  return for_scheme.empty() ? socks : for_scheme;
}

bool proxy_list_bypasses(std::string_view bypass, const std::string& host) {
  bool found = false;
  each_entry(bypass, [&](std::string_view entry) {
    found = entry == "<local>" ? host.find('.') == std::string::npos : wildcard_match(entry, host);
    return found;
  });
  return found;
}

bool no_proxy_covers(std::string_view no_proxy, std::string_view host) {
  if (host.empty() || no_proxy.empty()) return false;
  if (no_proxy == "*") return true;
  std::string_view name = host;
  std::optional<Ipv6Address> v6;
  std::optional<Ipv4Address> v4;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    v6 = ipv6_address(name.substr(1, name.size() - 2));
    if (!v6) return false;
  } else if (!(v4 = ipv4_address(name)) && !(v6 = ipv6_address(name))) {
    if (name.back() == '.') name.remove_suffix(1);
  }
  // Entries stand apart by any run of commas and blanks.
  while (!no_proxy.empty()) {
    const std::size_t start = no_proxy.find_first_not_of(" \t,");
    if (start == std::string_view::npos) break;
    no_proxy.remove_prefix(start);
    const std::size_t end = no_proxy.find_first_of(" \t,");
    const std::string_view entry = no_proxy.substr(0, end);
    no_proxy.remove_prefix(entry.size());
    if (v4   ? ipv4_entry_covers(*v4, entry)
        : v6 ? ipv6_entry_covers(*v6, entry)
             : name_entry_covers(name, entry))
      return true;
  }
  return false;
}

std::vector<std::string> proxy_for(const std::string& url, const std::string& scheme,
                                   const std::string& host, const SystemProxyLookup& system) {
  const std::vector<std::string> direct = {std::string()};
  if (is_loopback_host(host)) return direct;
  if (no_proxy_covers(variable({"no_proxy", "NO_PROXY"}), host)) return direct;
  // As libcurl: HTTP_PROXY in capitals is ignored, since a CGI program gets it from a
  // request's "Proxy:" header.
  std::string chosen =
      scheme == "https" ? variable({"https_proxy", "HTTPS_PROXY"}) : variable({"http_proxy"});
  if (chosen.empty()) chosen = variable({"all_proxy", "ALL_PROXY"});
  if (!chosen.empty()) return {chosen};
  if (!system) return direct;
  std::vector<std::string> listed = system(url).entries;
  return listed.empty() ? direct : listed;
}

bool is_usable_proxy(const std::string& proxy) {
  if (proxy.find('\0') != std::string::npos) return false;
  CurlUrl parsed(curl_url());
  if (!parsed) throw std::bad_alloc();
  // The flags libcurl reads a proxy setting with.
  if (curl_url_set(parsed.get(), CURLUPART_URL, proxy.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK)
    return false;
  return !url_part(parsed.get(), CURLUPART_HOST).empty() &&
         is_proxy_scheme(ascii_lower(url_part(parsed.get(), CURLUPART_SCHEME)));
}

ProxyCredentials proxy_credentials(std::string_view proxy) {
  // Read by hand, since the setting that needs this most is the one no parser accepts.
  const std::size_t scheme_end = proxy.find("://");
  if (scheme_end != std::string_view::npos && is_scheme_name(proxy.substr(0, scheme_end)))
    proxy.remove_prefix(scheme_end + 3);
  const std::size_t at = proxy.rfind('@');
  if (at == std::string_view::npos) return {};
  const std::string_view user_info = proxy.substr(0, at);
  const std::size_t colon = user_info.find(':');
  return {user_info, user_info.substr(0, colon),
          colon == std::string_view::npos ? std::string_view() : user_info.substr(colon + 1)};
}

std::string proxy_address(const std::string& proxy) {
  CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, proxy.c_str(),
                              CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return "?";
  const std::string host = url_part(parsed.get(), CURLUPART_HOST);
  const std::string port = url_part(parsed.get(), CURLUPART_PORT);
  return port.empty() ? host : host + ":" + port;
}

}  // namespace lumikon
