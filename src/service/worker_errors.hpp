#pragma once

#include <string_view>

#include "common/worker_event.hpp"

namespace lumikon {

// Called inside a worker's outermost catch: the "error" event for the exception in flight.
// A UserFacingError keeps its message and details; anything else gets a Russian message
// (`unexpected`, or the out-of-memory text) with the library's own words as details.
ErrorEvent error_event_for_current_exception(std::string_view unexpected);

}  // namespace lumikon
