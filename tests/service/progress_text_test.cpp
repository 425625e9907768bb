#include "service/progress_text.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "service/messages.hpp"

// Apple's C++ library has the floating-point to_chars only from macOS 13.3 on, below the
// program's deployment target; elsewhere it is the reference the integer formatting must equal.
#if defined(__cpp_lib_to_chars) && !defined(__APPLE__)
#define LUMIKON_FLOAT_TO_CHARS 1
#endif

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

#ifdef LUMIKON_FLOAT_TO_CHARS

// The size text as it was made with the floating-point to_chars, correctly rounded on the
// exact binary value.
std::string reference_size(std::uint64_t size) {
  const std::string_view units[] = {UNIT_BYTES, UNIT_KIB, UNIT_MIB, UNIT_GIB};
  double value = static_cast<double>(size);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char buf[400];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, unit == 0 ? 0 : 1);
  return std::string(buf, end) + " " + std::string(units[unit]);
}

// Counts the sizes whose text differs from the reference, naming the first few.
class SizeSweep {
 public:
  void check(std::uint64_t size) {
    ++checked_;
    const std::string text = human_size(size);
    const std::string expected = reference_size(size);
    if (text == expected) return;
    if (++differing_ <= 5) ADD_FAILURE() << size << ": " << text << ", expected " << expected;
  }
  ~SizeSweep() {
    EXPECT_EQ(differing_, 0u) << "of " << checked_ << " sizes";
    EXPECT_GT(checked_, 0u);
  }

 private:
  std::uint64_t checked_ = 0;
  std::uint64_t differing_ = 0;
};

TEST(HumanSize, EqualsTheFloatingPointFormattingForEverySizeUpToFourMebibytes) {
  SizeSweep sweep;
  for (std::uint64_t size = 0; size <= (4u << 20); ++size) sweep.check(size);
}

TEST(HumanSize, EqualsTheFloatingPointFormattingAroundEveryTie) {
  // Where a tenth is exactly half-way, for each unit: x.x5 is (2k + 1) / 20 of a unit, which is
  // a whole number of bytes only now and then; the sizes on either side of it decide the
  // rounding.
  SizeSweep sweep;
  for (int unit = 1; unit <= 3; ++unit) {
    const int shift = 10 * unit;
    for (std::uint64_t k = 0; k < 10240 * 4; ++k) {
      const std::uint64_t tie_times_ten = (2 * k + 1) << (shift - 1);
      const std::uint64_t below = tie_times_ten / 10;
      for (std::uint64_t size = below - 1; size <= below + 2; ++size) sweep.check(size);
    }
  }
  // Past 2^53 bytes the count is first rounded to a double. A tenth of a GiB is half-way at
  // m * 2^29 bytes for odd m; there and just beside it, one byte and one double's step away.
  for (std::uint64_t i = 0; i < 50000; ++i) {
    for (const std::uint64_t m :
         {(std::uint64_t{1} << 24) + 1 + 2 * 97 * i, (std::uint64_t{1} << 35) - 1 - 2 * 1009 * i}) {
      const std::uint64_t tie = m << 29;
      for (const std::uint64_t size : {tie - 2048, tie - 1, tie, tie + 1, tie + 2048})
        sweep.check(size);
    }
  }
  sweep.check(std::numeric_limits<std::uint64_t>::max());
  sweep.check(std::uint64_t{1} << 63);
  sweep.check((std::uint64_t{1} << 53) + 1);
}

TEST(HumanSize, EqualsTheFloatingPointFormattingForRandomSizesOfEveryMagnitude) {
  SizeSweep sweep;
  std::mt19937_64 random(20270102);
  for (int i = 0; i < 2'000'000; ++i) {
    const auto bits = static_cast<int>(random() % 64);
    sweep.check(random() >> bits);
  }
}

#else

TEST(HumanSize, EqualsTheFloatingPointFormattingForEverySize) {
  GTEST_SKIP() << "this C++ library has no floating-point to_chars to compare against";
}

#endif

}  // namespace
}  // namespace lumikon
