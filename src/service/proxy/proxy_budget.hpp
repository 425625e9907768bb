#pragma once

// Which entries of a proxy list one request tries, and the proxies this run found
// unreachable. Internal to lumikon_core and its tests.

#include <chrono>
#include <string>
#include <vector>

#include "service/limits.hpp"

namespace lumikon {

using ProxyClock = std::chrono::steady_clock;

// The entries of `listed` ("" for DIRECT) that a request tries, in their order: the first
// MAX_PROXIES_TRIED proxies not found unreachable lately, and DIRECT where the list has it.
// Skipping an entry renews its mark, so a download that keeps asking keeps skipping it. When
// only unreachable proxies are left (and no DIRECT), those are tried again: one may be back.
// Repeated entries count once. Any thread.
std::vector<std::string> proxies_to_try(const std::vector<std::string>& listed,
                                        ProxyClock::time_point now = ProxyClock::now());

// `proxy` could not be reached: it is skipped until DEAD_PROXY_MEMORY after it was last found
// or skipped. Any thread.
void note_unreachable_proxy(const std::string& proxy,
                            ProxyClock::time_point now = ProxyClock::now());

// Forgets every mark: for tests, whose proxies' ports are reused by later tests.
void forget_unreachable_proxies();

}  // namespace lumikon
