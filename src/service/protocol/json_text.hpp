#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace lumikon {

// JSON text as the service expects it: ", " and ": " between members and nothing else
// between tokens, members in insertion order, and every character outside printable
// ASCII (DEL included) as a \u escape, surrogate pairs beyond the BMP. Strings must be
// well-formed UTF-8; anything else is refused rather than sent mangled.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace lumikon
