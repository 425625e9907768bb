#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/event_queue.hpp"
#include "config/config.hpp"
#include "service/limits.hpp"
#include "service/proxy/proxy.hpp"

// Windows' attachment services (shobjidl.h); only ever a pointer here.
struct IAttachmentExecute;

namespace lumikon {

// Steps of the partial file that a test or the benchmark may watch; kept_hashed: the kept
// bytes of a partial file from an earlier run were read back and hashed, nothing decided yet.
enum class FileStep { last_byte, flushed_during, flushed_at_end, moved, kept_hashed };

// What a worker needs from the window. Copied into each worker thread; the shared
// pointers keep the queue and the configuration alive if the window closes first.
struct ServiceEnvironment {
  // Where tests and the benchmark reach into a worker: the clock, the system's answers, the
  // disk's faults.
  struct TestHooks {
    // `sleep` makes the pauses between resumptions and `now` tells the time: tests pass time
    // without waiting.
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
      std::this_thread::sleep_for(d);
    };
    std::function<std::chrono::steady_clock::time_point()> now = [] {
      return std::chrono::steady_clock::now();
    };
    // The system's proxy for a URL, asked when no proxy variable decides.
    SystemProxyLookup system_proxy = system_proxy_for;
    // A CA bundle trusted in place of the system's; empty: the system's.
    std::filesystem::path ca_file;
    // False skips making sure of the file's size on the disk up front (the free space before
    // the request, the reservation after it), so that a full disk is met by the writes
    // themselves.
    bool reserve_space = true;
    // Told of each FileStep, on the thread where it happens.
    std::function<void(FileStep)> observe_file;
    // The free space of the Downloads folder in place of the file system's answer, so the
    // check before the request is shown without filling a disk.
    std::function<std::uintmax_t(const std::filesystem::path& folder)> free_space;
    // Asked after each flush of the partial file that succeeded (flushed_during,
    // flushed_at_end); an error it returns stands for that flush's own.
    std::function<std::error_code(FileStep)> sync_fault;
    // Windows: the attachment services' object (its reference passes to the caller) in place
    // of the system's; a null result stands for a system without them.
    std::function<IAttachmentExecute*()> attachment_services;
  };

  std::shared_ptr<const LoaderConfig> config;
  std::shared_ptr<EventQueue> events;
  // Home directory whose "Downloads" folder receives the file; empty means the user's own.
  std::filesystem::path home_dir;
  std::chrono::milliseconds service_timeout = DEFAULT_SERVICE_TIMEOUT;
  std::chrono::milliseconds service_deadline = DEFAULT_SERVICE_DEADLINE;
  std::chrono::milliseconds file_timeout = DEFAULT_FILE_TIMEOUT;
  // The pauses before each resumption of a broken file transfer: these in turn, then
  // `resume_delay_after` again and again until `resume_patience` has passed without progress.
  std::vector<std::chrono::milliseconds> resume_delays{RESUME_DELAYS.begin(), RESUME_DELAYS.end()};
  std::chrono::milliseconds resume_delay_after = RESUME_DELAY_AFTER;
  std::chrono::milliseconds resume_patience = RESUME_PATIENCE;
  // Requests for the file in one download, the first included.
  std::size_t max_file_requests = MAX_FILE_REQUESTS;
  std::uint64_t flush_interval = FLUSH_INTERVAL;
  // Connections for one large file (at most MAX_CONNECTIONS_PER_SERVER); 1: one, always.
  std::size_t file_connections = MAX_CONNECTIONS_PER_SERVER;
  // Several connections only over a round trip this long or longer (tests on loopback set 0).
  std::chrono::microseconds segmented_min_round_trip = SEGMENTED_MIN_ROUND_TRIP;
  // Round trips the first connection runs alone before the others may open (0: at once).
  std::size_t segmented_probe_round_trips = SEGMENTED_PROBE_ROUND_TRIPS;
  // The support log; empty means the one in the user's folders (see support_log_file).
  std::filesystem::path support_log;
  // What the log and the details never show (hide_secrets): the access code the user typed;
  // each worker adds what it learns (the session token, the ticket in the file's URL).
  std::vector<std::string> secrets;
  // The program leaves these at their defaults.
  TestHooks hooks;
};

}  // namespace lumikon
