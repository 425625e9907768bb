#include "config/utf8.hpp"

#include <gtest/gtest.h>

namespace lumikon {
namespace {

TEST(TrimUnicode, RemovesWhiteSpacePropertyAtBothEndsOnly) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" a b ", "a b"},
      {"\t\n\v\f\rcode\r\n", "code"},
      {"\u00A0windows\u00A0", "windows"},              // no-break space
      {"\u3000mac\u3000", "mac"},                      // ideographic space
      {"\u2028\u2029\u0085x\u202F\u205F\u1680", "x"},  // separators, NEL, narrow spaces
      {"\u2000\u200Ax\u2009", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space has no White_Space property
      {"\uFEFFx", "\uFEFFx"},              // nor has the byte-order mark
      {"код доступа", "код доступа"},
      {" \xFF ", "\xFF"},  // bytes that are not UTF-8 stay
      // ...and so does white space before them: it is not at the end.
      {"a \x80", "a \x80"},
      {"a\u3000\x80\x80", "a\u3000\x80\x80"},
      {"x \xE2\x80", "x \xE2\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.input), c.expected) << c.input;
}

TEST(CodePointCount, CountsCodePointsNotBytes) {
  struct Case {
    const char* input;
    std::size_t expected;
  } cases[] = {
      {"", 0}, {"abcd", 4}, {"абвг", 4}, {"😀😀😀😀", 4}, {"a😀б ", 4}, {"12345", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(code_point_count(c.input), c.expected) << c.input;
}

TEST(IsValidUtf8, RejectsMalformedSequences) {
  struct Case {
    std::string input;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"ЛУМИКОН — 😀", true},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xD0", false},              // cut short
      {"\x80", false},              // stray continuation byte
      {"\xFF\xFE", false},
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.input;
}

}  // namespace
}  // namespace lumikon
