#pragma once

// A system's proxy lookup that may never come back made safe to ask before each request.
// Internal to lumikon_core and its tests.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "service/limits.hpp"
#include "service/proxy/proxy.hpp"

namespace lumikon {

// Runs `source` (a desktop's settings, a configuration script to fetch and run) on a thread
// of its own, at most one lookup at a time, and waits for its answer no longer than `cap`.
// A lookup that outlasts its cap is stuck: it finishes on its own, its answer unused, and
// until then every request goes directly at once, without another thread. Any thread may
// ask; the source runs on the lookups' own threads (on the asking one only when no thread
// can be started).
class BoundedProxyLookup {
 public:
  using Source = std::function<ProxyList(const std::string& url)>;

  explicit BoundedProxyLookup(Source source,
                              std::chrono::milliseconds cap = SYSTEM_PROXY_SCRIPT_TIMEOUT);
  BoundedProxyLookup(const BoundedProxyLookup&) = delete;
  BoundedProxyLookup& operator=(const BoundedProxyLookup&) = delete;

  // The source's answer for `url`, or directly ("") when it is stuck or takes too long.
  ProxyList lookup(const std::string& url);
  // The lookup threads started so far.
  std::size_t threads_started() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with a stuck lookup, which may outlive this
};

}  // namespace lumikon
