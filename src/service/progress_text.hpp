#pragma once

#include <cstdint>
#include <string>

#include "common/worker_event.hpp"

namespace lumikon {

// "0 Б", "1023 Б", "1.0 КБ", "1.5 МБ", "2048.0 ГБ": exact rounding, ties to even, "." always.
std::string human_size(std::uint64_t size);

// The transfer fills the upper half of the bar; the lower half belongs to the steps before.
inline constexpr double TRANSFER_PROGRESS_START = 50.0;
inline constexpr double TRANSFER_PROGRESS_SPAN = 50.0;

// The "progress" event for `received` of `expected` bytes: the bar's value and
// "Скачано X из Y".
ProgressEvent transfer_progress(std::uint64_t received, std::uint64_t expected);

}  // namespace lumikon
