#include "service/progress_text.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace lumikon {
namespace {

TEST(HumanSize, RoundsExactlyWithTiesToEven) {
  struct Case {
    std::uint64_t size;
    const char* text;
  };
  constexpr std::uint64_t GiB = 1ull << 30;
  const Case cases[] = {
      {0, "0 Б"},
      {1, "1 Б"},
      {1023, "1023 Б"},
      {1024, "1.0 КБ"},
      {1536, "1.5 КБ"},
      {1126, "1.1 КБ"},  // 1.0996...
      {1280, "1.2 КБ"},  // 1.25 exactly: tie, to even
      {1792, "1.8 КБ"},  // 1.75 exactly: tie, to even
      {1433, "1.4 КБ"},  // 1.3994...
      {1048575, "1024.0 КБ"},
      {1048576, "1.0 МБ"},
      {2621440, "2.5 МБ"},
      {2673868, "2.5 МБ"},  // 2.54999... stays below the tie
      {2673869, "2.6 МБ"},  // 2.55000... passes it
      {3 * GiB, "3.0 ГБ"},
      {2048 * GiB, "2048.0 ГБ"},
      {std::numeric_limits<std::uint64_t>::max(), "17179869184.0 ГБ"},
  };
  for (const auto& c : cases) EXPECT_EQ(human_size(c.size), c.text) << c.size;
}

}  // namespace
}  // namespace lumikon
