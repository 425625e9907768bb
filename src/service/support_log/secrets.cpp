#include "service/support_log/secrets.hpp"

#include <algorithm>
#include <vector>

#include "service/proxy/proxy.hpp"

namespace lumikon {
namespace {

// Marks every occurrence of `secret` in `text`; with `before`, only those it directly
// precedes.
void mark(std::vector<bool>& hidden, std::string_view text, std::string_view secret,
          std::string_view before = {}) {
  if (secret.empty()) return;
  for (std::size_t at = text.find(secret); at != std::string_view::npos;
       at = text.find(secret, at + 1)) {
    if (text.substr(at + secret.size(), before.size()) != before) continue;
    std::fill_n(hidden.begin() + static_cast<std::ptrdiff_t>(at), secret.size(), true);
  }
}

// `text` with each stretch of marked bytes replaced by one "***".
std::string masked(const std::string& text, const std::vector<bool>& hidden) {
  if (std::find(hidden.begin(), hidden.end(), true) == hidden.end()) return text;
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!hidden[at]) {
      out += text[at];
    } else if (at == 0 || !hidden[at - 1]) {
      out += "***";
    }
  }
  return out;
}

template <typename Iterator>
std::string hide_all(std::string text, Iterator first, Iterator last) {
  // Marked in the original text first, so that hiding one secret never hides another from
  // its search (a code inside the ticket's path, say).
  std::vector<bool> hidden(text.size(), false);
  for (; first != last; ++first) mark(hidden, text, *first);
  return masked(text, hidden);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Marks the value of each Proxy-Authorization header line, its scheme included.
void mark_proxy_authorization(std::vector<bool>& hidden, std::string_view text) {
  constexpr std::string_view NAME = "proxy-authorization:";
  for (std::size_t at = 0; at + NAME.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < NAME.size() && lower(text[at + i]) == NAME[i]) ++i;
    if (i < NAME.size()) continue;
    std::size_t from = at + NAME.size();
    while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) ++from;
    std::size_t to = from;
    while (to < text.size() && text[to] != '\r' && text[to] != '\n') ++to;
    std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(from),
              hidden.begin() + static_cast<std::ptrdiff_t>(to), true);
    at = to;
  }
}

// `text` with each %XX sequence decoded, as libcurl reads the user information of a URL.
std::string percent_decoded(std::string_view text) {
  const auto hex = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string hide_secrets(const ServiceEnvironment& env, std::string text) {
  return hide_all(std::move(text), env.secrets.begin(), env.secrets.end());
}

std::string without_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
  return hide_all(std::move(text), secrets.begin(), secrets.end());
}

std::string without_proxy_credentials(std::string text, std::string_view proxy) {
  const ProxyCredentials secret = proxy_credentials(proxy);
  std::vector<bool> hidden(text.size(), false);
  const std::string password = percent_decoded(secret.password);
  const std::string user_info = percent_decoded(secret.user_info);
  // The password is a secret wherever it stands.
  mark(hidden, text, secret.password);
  mark(hidden, text, password);
  // The user information only where it stands as such: a user name may be part of any word.
  mark(hidden, text, secret.user_info, "@");
  mark(hidden, text, user_info, "@");
  mark_proxy_authorization(hidden, text);
  return masked(text, hidden);
}

}  // namespace lumikon
