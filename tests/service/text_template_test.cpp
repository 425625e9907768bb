#include "common/text_template.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace lumikon {
namespace {

constexpr TextTemplate ONE{"Сервер не отдал файл: код ответа {status}", "status"};
constexpr TextTemplate TWO{"Скачано {received} из {expected}", "received", "expected"};
constexpr TextTemplate TWICE{"{name}, {name}!", "name"};
constexpr TextTemplate ALONE{"{size}", "size"};

TEST(TextTemplate, FillsEachPlaceWithItsValueAsItIs) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"a number", fill(ONE, {{"status", 404L}}), "Сервер не отдал файл: код ответа 404"},
      {"a negative number", fill(ONE, {{"status", -1}}), "Сервер не отдал файл: код ответа -1"},
      {"the largest size", fill(ONE, {{"status", std::numeric_limits<std::uint64_t>::max()}}),
       "Сервер не отдал файл: код ответа 18446744073709551615"},
      {"values given out of order", fill(TWO, {{"expected", "2 МБ"}, {"received", "1 МБ"}}),
       "Скачано 1 МБ из 2 МБ"},
      // A value is never read for places, whatever braces it holds.
      {"braces in a value", fill(TWO, {{"received", "{expected}"}, {"expected", "{"}}),
       "Скачано {expected} из {"},
      {"an empty value", fill(TWO, {{"received", ""}, {"expected", ""}}), "Скачано  из "},
      {"a place used twice", fill(TWICE, {{"name", std::string("Вася")}}), "Вася, Вася!"},
      {"the whole text a place", fill(ALONE, {{"size", "1.5"}}), "1.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

TEST(TextTemplate, KnowsItsDeclaredPlaces) {
  static_assert(TWO.places().size() == 2);
  EXPECT_EQ(TWO.places()[0], "received");
  EXPECT_EQ(TWO.places()[1], "expected");
  EXPECT_EQ(TWO.text(), "Скачано {received} из {expected}");
}

// A place without a value, or a value without a place, is the caller's mistake: a debug build
// stops there, a release build shows the empty place rather than guess.
TEST(TextTemplate, AMismatchedPlaceIsAProgrammingError) {
  std::string text;
  EXPECT_DEBUG_DEATH(text = fill(ONE, {{"code", 404}}), "a place without a value");
#ifdef NDEBUG
  EXPECT_EQ(text, "Сервер не отдал файл: код ответа {status}");
#endif
  const TextPlace both[] = {{"status", 1}, {"size", 2}};
  EXPECT_DEBUG_DEATH(text = fill_template(ONE.text(), both, 2), "a value without a place");
#ifdef NDEBUG
  EXPECT_EQ(text, "Сервер не отдал файл: код ответа 1");
#endif
}

}  // namespace
}  // namespace lumikon
