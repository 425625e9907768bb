#pragma once

#include <string_view>

// The product's own name as the window's title shows it.
namespace lumikon {

inline constexpr std::string_view APP_TITLE = "Загрузчик ЛУМИКОНА — ТОРВЕЛИН";

}  // namespace lumikon
