#pragma once

// A system's proxy lookup that may never come back made safe to ask before each request.
// Internal to lumikon_core and its tests.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/limits.hpp"
#include "service/proxy/proxy.hpp"

namespace lumikon {

// What a source throws when it has no answer; what() is for the support log.
struct ProxyLookupFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs `source` (a desktop's settings, a configuration script to fetch and run) on a thread
// of its own, at most one lookup at a time, and waits for its answer no longer than `cap`.
// A lookup that outlasts its cap is stuck: it finishes on its own, its answer unused, and
// until then every request goes directly at once, without another thread. A stuck lookup, or
// one that fails (the source throws), also makes every request for `pause` after it go
// directly at once, without asking: the next lookup would most likely cost as much. The
// first such lookup of the run is noted for the support log (take_proxy_lookup_note). Any
// thread may ask; the source runs on the lookups' own threads (on the asking one only when no
// thread can be started).
class BoundedProxyLookup {
 public:
  using Source = std::function<ProxyList(const std::string& url)>;

  explicit BoundedProxyLookup(Source source,
                              std::chrono::milliseconds cap = SYSTEM_PROXY_SCRIPT_TIMEOUT,
                              std::chrono::milliseconds pause = SYSTEM_PROXY_FAILED_PAUSE);
  BoundedProxyLookup(const BoundedProxyLookup&) = delete;
  BoundedProxyLookup& operator=(const BoundedProxyLookup&) = delete;

  // The source's answer for `url`, or directly ("") when it is stuck or takes too long.
  ProxyList lookup(const std::string& url);
  // The lookup threads started so far.
  std::size_t threads_started() const;

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with a stuck lookup, which may outlive this
};

// Why a BoundedProxyLookup's first lookup without answer had none (one note for each; the
// program has one), each returned by one call only. The workers put them in the support log.
std::vector<std::string> take_proxy_lookup_notes();

}  // namespace lumikon
