#include "service/net/url_rules.hpp"

#include <new>

#include "service/net/host_names.hpp"

namespace lumikon {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_unreserved(char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool is_sub_delim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// True when every character of `part` is unreserved, a sub-delimiter, a valid
// percent-escape or one of `extra`.
bool only(std::string_view part, std::string_view extra) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (c == '%') {
      if (i + 2 >= part.size() || !is_hex(part[i + 1]) || !is_hex(part[i + 2])) return false;
      i += 2;
    } else if (!is_unreserved(c) && !is_sub_delim(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// "[" IPv6address / IPvFuture "]": only its shape matters here, since no literal is allowed.
bool is_ip_literal(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  const std::string_view inner = host.substr(1, host.size() - 2);
  if (inner.front() == 'v' || inner.front() == 'V') return only(inner.substr(1), ":");
  for (char c : inner)
    if (!is_hex(c) && c != ':' && c != '.') return false;
  return inner.find(':') != std::string_view::npos;
}

}  // namespace

std::optional<UriHost> rfc3986_host(std::string_view uri) {
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(uri[0])) return std::nullopt;
  const std::string_view scheme = uri.substr(0, colon);
  for (char c : scheme)
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  std::string_view rest = uri.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);

  const std::size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);

  // path-abempty, then an optional query and fragment.
  const std::size_t fragment_at = tail.find('#');
  const std::string_view fragment =
      fragment_at == std::string_view::npos ? "" : tail.substr(fragment_at + 1);
  tail = tail.substr(0, fragment_at);
  const std::size_t query_at = tail.find('?');
  const std::string_view query =
      query_at == std::string_view::npos ? "" : tail.substr(query_at + 1);
  const std::string_view path = tail.substr(0, query_at);
  if (!only(path, ":@/") || !only(query, ":@/?") || !only(fragment, ":@/?")) return std::nullopt;

  std::string_view host_port = authority;
  const std::size_t at = authority.find('@');
  if (at != std::string_view::npos) {
    if (!only(authority.substr(0, at), ":")) return std::nullopt;
    host_port = authority.substr(at + 1);
  }
  std::string_view host = host_port;
  std::string_view port;
  if (!host_port.empty() && host_port.front() == '[') {
    const std::size_t close = host_port.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host_port.substr(0, close + 1);
    const std::string_view after = host_port.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
    if (!is_ip_literal(host)) return std::nullopt;
  } else {
    const std::size_t port_colon = host_port.find(':');
    if (port_colon != std::string_view::npos) {
      host = host_port.substr(0, port_colon);
      port = host_port.substr(port_colon + 1);
    }
    if (!only(host, "")) return std::nullopt;  // reg-name, which covers IPv4address
  }
  for (char c : port)
    if (!is_digit(c)) return std::nullopt;
  return UriHost{std::string(scheme), std::string(host)};
}

std::string service_base_url(std::string_view api_url) {
  while (!api_url.empty() && api_url.back() == '/') api_url.remove_suffix(1);
  return std::string(api_url);
}

CurlUrl parse_url(std::string_view url) {
  CurlUrl parsed(curl_url());
  if (!parsed) throw std::bad_alloc();
  const std::string text(url);
  if (text.find('\0') != std::string::npos) return nullptr;
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_OPTIONS, nullptr, 0);
  return parsed;
}

CurlUrl parse_service_url(std::string_view url) {
  const bool https = url.substr(0, 8) == "https://";
  std::optional<UriHost> rfc;
  if (!https) {
    if (url.substr(0, 7) != "http://") return nullptr;
    rfc = rfc3986_host(url);
    if (!rfc || rfc->scheme != "http" || !is_service_loopback_name(rfc->host)) return nullptr;
  }
  CurlUrl parsed = parse_url(url);
  if (!parsed) return nullptr;

  const std::string curl_scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const std::string curl_host = url_part(parsed.get(), CURLUPART_HOST);
  // The host that is checked must be the host that is reached.
  if (https ? curl_scheme != "https" : (curl_scheme != "http" || curl_host != rfc->host))
    return nullptr;
  return parsed;
}

}  // namespace lumikon
