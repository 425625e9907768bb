#include "service/proxy.hpp"

#include <cstdlib>

#include "config/utf8.hpp"
#include "service/curl_support.hpp"

namespace lumikon {
namespace {

// The first of the variables that is set and not empty.
std::string variable(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0') return value;
  return {};
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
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

}  // namespace

std::string proxy_from_list(std::string_view list, const std::string& scheme) {
  std::string for_scheme, for_all, socks;
  each_entry(list, [&](std::string_view entry) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (for_all.empty()) for_all = entry;
      return false;
    }
    const std::string kind = ascii_lower(entry.substr(0, equals));
    const std::string_view address = entry.substr(equals + 1);
    if (kind == scheme && for_scheme.empty()) for_scheme = address;
    if (kind == "socks" && socks.empty()) socks = address;
    return false;
  });
  const std::string chosen = !for_scheme.empty() ? for_scheme : for_all;
  if (!chosen.empty()) return chosen.find("://") == std::string::npos ? "http://" + chosen : chosen;
  // Internet Options' "Socks" is SOCKS version 4; the proxy resolves the name.
  return socks.empty() ? std::string() : "socks4a://" + socks;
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
  std::string name = ascii_lower(std::string(host));
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  while (!no_proxy.empty()) {
    const std::size_t comma = no_proxy.find(',');
    std::string entry = ascii_lower(std::string(trimmed(no_proxy.substr(0, comma))));
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (name == entry) return true;
    if (name.size() > entry.size() &&
        name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
        name[name.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

std::string proxy_for(const std::string& url, const std::string& scheme, const std::string& host,
                      const SystemProxyLookup& system) {
  if (is_loopback_host(host)) return {};
  if (no_proxy_covers(variable({"no_proxy", "NO_PROXY"}), host)) return {};
  // As libcurl: HTTP_PROXY in capitals is ignored, since a CGI program gets it from a
  // request's "Proxy:" header.
  std::string chosen =
      scheme == "https" ? variable({"https_proxy", "HTTPS_PROXY"}) : variable({"http_proxy"});
  if (chosen.empty()) chosen = variable({"all_proxy", "ALL_PROXY"});
  if (chosen.empty() && system) chosen = system(url);
  return chosen;
}

std::string hosts_without_proxy() {
  const std::string listed = variable({"no_proxy", "NO_PROXY"});
  return "localhost,127.0.0.1,::1" + (listed.empty() ? std::string() : "," + listed);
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
