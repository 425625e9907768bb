#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "service/environment.hpp"

namespace lumikon {

// `text` without env.secrets: the one masking for every log line and every details text.
std::string hide_secrets(const ServiceEnvironment& env, std::string text);

// `text` with every occurrence of each non-empty secret replaced by "***"; where occurrences
// overlap or touch, the whole stretch becomes one "***".
std::string without_secrets(std::string text, std::initializer_list<std::string_view> secrets);

// `text` without the credentials of the proxy setting `proxy`, however malformed, each
// stretch masked as without_secrets does: the password wherever it stands, the user
// information where it stands as such (before an '@'), and the value of any
// Proxy-Authorization header; each also as libcurl decodes it. A user name alone is never
// looked for: it may be part of any other word, a host's name among them.
std::string without_proxy_credentials(std::string text, std::string_view proxy);

}  // namespace lumikon
