#pragma once

// The progress rule's cases, shared by the flow's tests and the window's.

#include <cmath>
#include <limits>
#include <optional>

namespace lumikon {

struct ProgressCase {
  double value;
  std::optional<const char*> status;
  double shown;
  const char* percent;
  const char* status_after;
};

inline constexpr double PROGRESS_INF = std::numeric_limits<double>::infinity();
inline constexpr double PROGRESS_NAN = std::numeric_limits<double>::quiet_NaN();

// Rows run in order on one flow or window: an absent status leaves the previous row's.
inline const ProgressCase PROGRESS_CASES[] = {
    {18, "Проверяем систему…", 18, "18%", "Проверяем систему…"},
    {-5, std::nullopt, 0, "0%", "Проверяем систему…"},
    {50.000001, "a", 50.000001, "50%", "a"},
    {73.99, std::nullopt, 73.99, "73%", "a"},
    {99.999, "b", 99.999, "99%", "b"},
    {100, std::nullopt, 100, "100%", "b"},
    {250, "c", 100, "100%", "c"},
    {PROGRESS_NAN, std::nullopt, 0, "0%", "c"},
    {-PROGRESS_NAN, std::nullopt, 0, "0%", "c"},
    {0.5, "", 0.5, "0%", ""},
    {PROGRESS_INF, std::nullopt, 100, "100%", ""},
    {-PROGRESS_INF, std::nullopt, 0, "0%", ""},
    {1e300, std::nullopt, 100, "100%", ""},
    {-1e300, std::nullopt, 0, "0%", ""},
    {std::nextafter(100.0, 0.0), std::nullopt, std::nextafter(100.0, 0.0), "99%", ""},
    {std::numeric_limits<double>::denorm_min(), std::nullopt,
     std::numeric_limits<double>::denorm_min(), "0%", ""},
    {9.9, "Скачано 1.0 МБ из 10.0 МБ", 9.9, "9%", "Скачано 1.0 МБ из 10.0 МБ"},
};

}  // namespace lumikon
