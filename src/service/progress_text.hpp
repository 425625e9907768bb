#pragma once

#include <cstdint>
#include <string>

#include "common/worker_event.hpp"

namespace lumikon {

// A byte count in bytes, KiB, MiB or GiB with Russian unit names: no decimals for bytes, one
// for the rest, exact rounding with ties to even, "." whatever the locale.
std::string human_size(std::uint64_t size);

// The transfer fills the upper half of the bar; the lower half belongs to the steps before.
inline constexpr double TRANSFER_PROGRESS_START = 50.0;
inline constexpr double TRANSFER_PROGRESS_SPAN = 50.0;

// The "progress" event for `received` of `expected` bytes: the bar's value and the status
// line that names both sizes.
ProgressEvent transfer_progress(std::uint64_t received, std::uint64_t expected);

}  // namespace lumikon
