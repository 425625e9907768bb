#pragma once

#include <string>

#include "common/worker_event.hpp"
#include "service/environment.hpp"

namespace lumikon {

// Activation exchange: posts exactly one event, ("download", descriptor) or ("error", text).
void _activate_worker(ServiceEnvironment env, std::string code, std::string platform_name);

// Verified download: zero or more "progress" events, then one "complete" or "error".
void _download_worker(ServiceEnvironment env, DownloadDescriptor descriptor);

}  // namespace lumikon
