#include "service/protocol/json_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "config/utf8.hpp"
#include "service/messages.hpp"
#include "service/service_error.hpp"

namespace lumikon {
namespace {

void append_u_escape(std::string& out, unsigned unit) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
}

void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = decode_utf8_at(text, i);
    if (!decoded) throw UserFacingError(std::string(MSG_BAD_REQUEST_TEXT));
    const char32_t cp = decoded->cp;
    i += decoded->length;
    switch (cp) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\b':
        out += "\\b";
        continue;
      case U'\f':
        out += "\\f";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      append_u_escape(out, static_cast<unsigned>(cp));
    } else {
      const unsigned v = static_cast<unsigned>(cp) - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out += '"';
}

template <typename Number>
void append_number(std::string& out, Number n) {
  std::array<char, 32> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  out.append(buf.data(), end);
}

void append_value(std::string& out, const nlohmann::ordered_json& value) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Type::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        append_string(out, key);
        out += ": ";
        append_value(out, member);
      }
      out += '}';
      return;
    }
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ", ";
        first = false;
        append_value(out, element);
      }
      out += ']';
      return;
    }
    case Type::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      append_number(out, value.get<std::int64_t>());
      return;
    case Type::number_unsigned:
      append_number(out, value.get<std::uint64_t>());
      return;
    case Type::number_float: {
      // Shortest text that reads back as the same double; JSON has no NaN or infinity.
      const double d = value.get<double>();
      if (d != d || d - d != 0) throw UserFacingError(std::string(MSG_BAD_REQUEST_NUMBER));
      append_number(out, d);
      return;
    }
    case Type::null:
      out += "null";
      return;
    case Type::discarded:
    case Type::binary:
      throw UserFacingError(std::string(MSG_BAD_REQUEST_VALUE));
  }
}

}  // namespace

std::string json_text(const nlohmann::ordered_json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace lumikon
