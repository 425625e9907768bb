#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The program's UTF-8 module: every byte-level reading of UTF-8 text goes through here.
namespace lumikon {

// One code point and the number of bytes it took.
struct Utf8CodePoint {
  char32_t cp;
  std::size_t length;
};

// The code point that starts at byte `pos`; nothing when the bytes there are not
// well-formed UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
std::optional<Utf8CodePoint> decode_utf8_at(std::string_view text, std::size_t pos);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// True for the code points that carry the Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// Removes White_Space code points at both ends of UTF-8 text. Bytes that are not
// well-formed UTF-8 are never removed.
std::string trim_unicode(std::string_view text);

// Number of code points in well-formed UTF-8 text (an emoji counts as one).
std::size_t code_point_count(std::string_view text);

// Characters that never reach a file name or a log line as they are: the controls (C0, DEL,
// C1), the bidirectional controls that reorder what follows them, the line and paragraph
// separators that break a line as a line feed does, and the invisible characters that add
// nothing to a name but a place to hide in (zero-width space, word joiner, byte order mark,
// soft hyphen). ZWJ and ZWNJ stay: emoji and several scripts need them.
bool is_hidden_control(char32_t cp);

// The longest start of well-formed UTF-8 `text` within `max_bytes` that ends on a character
// boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// ASCII-only lower-casing: locale-independent, leaves other bytes alone.
std::string ascii_lower(std::string_view text);

}  // namespace lumikon
