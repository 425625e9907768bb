#include "service/protocol/json_text.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "service/service_error.hpp"

namespace lumikon {
namespace {

using nlohmann::ordered_json;

ordered_json pair(const char* k1, ordered_json v1, const char* k2, ordered_json v2) {
  ordered_json o = ordered_json::object();
  o[k1] = std::move(v1);
  o[k2] = std::move(v2);
  return o;
}

TEST(JsonText, WritesTheWireFormat) {
  struct Case {
    const char* what;
    ordered_json value;
    std::string text;
  };
  const Case cases[] = {
      {"activation body, members in the given order",
       pair("code", "ABCDE-12345", "platform", "windows"),
       R"({"code": "ABCDE-12345", "platform": "windows"})"},
      {"order kept even when not alphabetical", pair("platform", "mac", "code", "x"),
       R"({"platform": "mac", "code": "x"})"},
      {"completion body", pair("file_size", 1048576, "sha256", std::string(64, 'a')),
       R"({"file_size": 1048576, "sha256": ")" + std::string(64, 'a') + R"("})"},
      {"Cyrillic as \\u escapes", ordered_json("Код"), R"("\u041a\u043e\u0434")"},
      {"beyond the BMP as a surrogate pair", ordered_json("\xF0\x9F\x98\x80"), R"("\ud83d\ude00")"},
      {"DEL is escaped",
       ordered_json("a\x7F"
                    "b"),
       R"("a\u007fb")"},
      {"short escapes", ordered_json("\"\\\b\f\n\r\t"), R"("\"\\\b\f\n\r\t")"},
      {"other controls", ordered_json(std::string("\x01\x1F\0", 3)), R"("\u0001\u001f\u0000")"},
      {"printable ASCII as is, slash too", ordered_json(" ~/!"), R"(" ~/!")"},
      {"no-break space and BOM", ordered_json("\xC2\xA0\xEF\xBB\xBF"), R"("\u00a0\ufeff")"},
      {"empty object", ordered_json::object(), "{}"},
      {"nested",
       pair("a", ordered_json::array({1, "b", nullptr, true}), "c", ordered_json::object()),
       R"({"a": [1, "b", null, true], "c": {}})"},
      {"negative integer", ordered_json(-5), "-5"},
      {"largest unsigned", ordered_json(std::numeric_limits<std::uint64_t>::max()),
       "18446744073709551615"},
      {"zero", ordered_json(0), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text(c.value), c.text) << c.what;
}

TEST(JsonText, RefusesWhatCannotBeWrittenFaithfully) {
  const ordered_json cases[] = {
      ordered_json(std::string("\xC3")),          // truncated sequence
      ordered_json(std::string("\xED\xA0\x80")),  // a lone surrogate
      ordered_json(std::numeric_limits<double>::infinity()),
  };
  for (const auto& value : cases)
    EXPECT_THROW(json_text(value), UserFacingError) << value.type_name();
}

}  // namespace
}  // namespace lumikon
