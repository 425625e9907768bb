#pragma once

// The desktop's proxy lookup in a process of its own (Linux): the helper program that links
// libproxy, started per lookup with caps that no answer can pass. Internal to lumikon_core and
// its tests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "service/limits.hpp"

namespace lumikon {

// The helper's file name; it ships beside the downloader (libexec/lumikon-downloader/ in the
// Linux packages' layout).
inline constexpr const char* PROXY_HELPER_NAME = "lumikon-proxy-lookup";

// Where the helper of this program is: beside the executable (the build tree, the demo, an
// unpacked folder), else ../libexec/lumikon-downloader/ from it. Empty when neither holds it.
std::filesystem::path proxy_helper_path();

struct ProxyHelperCaps {
  // Then the helper is killed by its PID and reaped.
  std::chrono::milliseconds time = SYSTEM_PROXY_SCRIPT_TIMEOUT;
  // RLIMIT_AS, set in the child before the helper runs.
  std::uint64_t address_space = PROXY_HELPER_ADDRESS_SPACE;
  // Resident memory, read from /proc every PROXY_HELPER_WATCH while the helper runs.
  std::uint64_t resident = PROXY_HELPER_RESIDENT;
  std::size_t answer_bytes = MAX_PROXY_ANSWER_BYTES;
  std::size_t entries = MAX_PROXY_ENTRIES;
};

// One run of the helper: its entries as it printed them (libproxy's words: "direct://",
// "http://host:port"...), at most caps.entries of them; or, when `answered` is false, why
// there is no answer (for the support log): it could not be started, outlasted its time,
// passed a cap, crashed or exited with a failure, or printed what is not one entry a line.
struct ProxyHelperAnswer {
  bool answered = false;
  std::vector<std::string> entries;
  std::string failure;
};

// Runs `helper` with `url` as its one argument, no shell, the caller's environment (the
// desktop's settings are read from it), its output on a pipe and nothing else open. Blocks the
// calling thread no longer than caps.time and a kill. Any thread.
ProxyHelperAnswer run_proxy_helper(const std::filesystem::path& helper, const std::string& url,
                                   const ProxyHelperCaps& caps = {});

}  // namespace lumikon
