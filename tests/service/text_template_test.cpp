#include "common/text_template.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace lumikon {
namespace {

constexpr TextTemplate<"status"> ONE{"Сервер не отдал файл: код ответа {status}"};
constexpr TextTemplate<"received", "expected"> TWO{"Скачано {received} из {expected}"};
constexpr TextTemplate<"name"> TWICE{"{name}, {name}!"};
constexpr TextTemplate<"size"> ALONE{"{size}"};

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
  static_assert(TWO.places().size() == 2);
  EXPECT_EQ(TWO.places()[0], "received");
  EXPECT_EQ(TWO.places()[1], "expected");
  EXPECT_EQ(TWO.text(), "Скачано {received} из {expected}");
}

}  // namespace
}  // namespace lumikon
