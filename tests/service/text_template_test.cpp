/*
 * Checks text templates with named places twice over, while compiling and while running. The
 * static assertions ask the takes concept whether a text agrees with its declared names, so a
 * wrong answer stops the build. The tests then fill the shared constexpr templates with numbers
 * and strings and compare the finished texts.
 */
#include "common/text_template.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

namespace lumikon {
namespace {

constexpr TextTemplate<"status"> ONE{"Сервер не отдал файл: код ответа {status}"};
constexpr TextTemplate<"received", "expected"> TWO{"Скачано {received} из {expected}"};
// One declared name stands twice in the text, so a single value has to land in both spots.
constexpr TextTemplate<"name"> TWICE{"{name}, {name}!"};
constexpr TextTemplate<"size"> ALONE{"{size}"};

// Whether TextTemplate<Names...> takes `Text`: a fault stops the constant evaluation, which a
// requires-expression sees as a failed requirement, not as an error.
template <PlaceName Text, PlaceName... Names>
concept takes = requires {
  typename std::integral_constant<std::size_t, TextTemplate<Names...>{Text.view()}.text().size()>;
};

static_assert(takes<"{a_z}: {status}", "a_z", "status">, "a-z and _");
static_assert(!takes<"{status}", "status", "status">, "a place declared twice");
static_assert(!takes<"{Status}", "Status">, "a capital");
static_assert(!takes<"{code2}", "code2">, "a digit");
static_assert(!takes<"{a-b}", "a-b">, "a hyphen");
static_assert(!takes<"{a b}", "a b">, "a space");
// The backtick (0x60) and the opening brace (0x7B) lie just outside the range from a (0x61) to z
// (0x7A), so this case and the next catch a check that is off by one at either end.
static_assert(!takes<"{`}", "`">, "the character before a");
static_assert(!takes<"{a{}", "a{">, "the character after z");
static_assert(!takes<"{имя}", "имя">, "a letter outside ASCII");

TEST(TextTemplate, FillsEachPlaceWithItsValueAsItIs) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"a number", fill(ONE, place<"status">(404L)), "Сервер не отдал файл: код ответа 404"},
      {"a negative number", fill(ONE, place<"status">(-1)), "Сервер не отдал файл: код ответа -1"},
      {"the largest size", fill(ONE, place<"status">(std::numeric_limits<std::uint64_t>::max())),
       "Сервер не отдал файл: код ответа 18446744073709551615"},
      {"two places", fill(TWO, place<"received">("1 МБ"), place<"expected">("2 МБ")),
       "Скачано 1 МБ из 2 МБ"},
      // A value is never read for places, whatever braces it holds.
      {"braces in a value", fill(TWO, place<"received">("{expected}"), place<"expected">("{")),
       "Скачано {expected} из {"},
      {"an empty value", fill(TWO, place<"received">(""), place<"expected">(std::string())),
       "Скачано  из "},
      {"a place used twice", fill(TWICE, place<"name">(std::string("Вася"))), "Вася, Вася!"},
      {"the whole text a place", fill(ALONE, place<"size">("1.5")), "1.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

TEST(TextTemplate, KnowsItsPlaces) {
  // The count has to be usable in a constant expression; the names are then compared in the order
  // of declaration.
  static_assert(TWO.places().size() == 2);
  EXPECT_EQ(TWO.places()[0], "received");
  EXPECT_EQ(TWO.places()[1], "expected");
  EXPECT_EQ(TWO.text(), "Скачано {received} из {expected}");
}

}  // namespace
}  // namespace lumikon
