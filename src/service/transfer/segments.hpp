#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "service/environment.hpp"
#include "service/http/curl_errors.hpp"
#include "service/http/curl_transfer.hpp"
#include "service/net/curl_handles.hpp"

namespace lumikon {

// What every request for the file sets on its handle: a GET that follows redirects hop by hop,
// identity asked for (and a body encoded anyway decoded), `headers`, and `body` as the writer.
void set_up_file_request(CurlTransfer& transfer, const curl_slist* headers,
                         curl_write_callback body, void* data);

// The rest of one large file over several connections at once, once the first connection's
// answer has shown ranges of one version. The first connection goes on as it began, over the
// first range; each other connection asks for one range after another with If-Range, and
// every answer is checked (206, Content-Range, the validator) before a byte of it is kept.
// The bytes of every connection go into 1 MiB blocks at their place in the file; blocks are
// written as they fill, and hashed once, in file order. A connection that runs more than
// SEGMENT_WINDOW ahead of the hashed prefix waits, so memory stays bounded; one that has no
// range left to take splits the earliest unfinished one, so that one slow connection cannot
// hold the rest. A connection that breaks gives its range back and comes again after its own
// pauses; one that the server refuses (429, 503) while others work is given up. Runs on the
// download worker's thread (the first connection and run()) and threads of its own.
class SegmentedTransfer {
 public:
  // `write` runs on two writer threads for ranges that never overlap, with the offset in the
  // file; `hash` on the hasher thread, block after block in file order; `reported` under the
  // transfer's lock once per block of the prefix both written and hashed, with the prefix's
  // end and the bytes on the disk (the prefix and what lies written beyond it), both counted
  // from the file's start; `flush` on the flusher thread each time the prefix passes another
  // multiple of `flush_interval` from the file's start, and after a connection breaks off, with
  // the prefix's end then. A stage
  // that throws ends the transfer: run() rethrows it.
  struct Stages {
    std::function<void(const char* data, std::size_t size, std::uint64_t offset)> write;
    std::function<void(const char* data, std::size_t size)> hash;
    std::function<void(std::uint64_t prefix, std::uint64_t on_disk)> reported;
    std::function<void(std::uint64_t prefix)> flush;
    std::uint64_t flush_interval = 0;  // 0: no flushes
  };
  struct Plan {
    std::string url;  // where the first answer came from, after its redirects
    std::uint64_t file_size = 0;
    std::uint64_t base = 0;  // where the first connection's bytes start
    std::string validator;   // strong: what each range must carry, and what If-Range names
    bool validator_is_etag = false;
    std::size_t connections = 2;  // the first included
    std::size_t requests = 0;     // range requests allowed, the first connection's not counted
    // The first connection runs alone at least half of this (the download's clock) and at most
    // twice it before its rate decides whether the others open; 0: they open at once. They
    // open anyway once it has ended.
    std::chrono::microseconds probe{0};
  };
  enum class Outcome {
    complete,   // every byte written and hashed
    changed,    // a range of another version: nothing of it kept, the others stopped
    exhausted,  // the breaks outlasted the patience or the requests: the prefix stays
  };

  // Ranges per connection, in whole blocks, so that `connections` of them fit in the window.
  static std::uint64_t segment_size(std::uint64_t remaining, std::size_t connections);
  // Whether `rest` bytes would take longer than SEGMENTED_MIN_REST at the rate of `bytes` in
  // `took`: worth more connections.
  static bool worth_more(std::uint64_t rest, std::uint64_t bytes, std::chrono::microseconds took);
  // What the first connection's rate (`bytes` in `took`, since halfway through the probe) says
  // at the end of a slice: open where the rest would take long at that rate and the slice's
  // bytes have stopped growing (less than half again the slice before's), or once `past_cap`;
  // else wait, and the first goes on alone.
  enum class Probe { wait, open };
  static Probe probe_says(std::uint64_t rest, std::uint64_t bytes, std::chrono::microseconds took,
                          std::uint64_t slice_bytes, std::uint64_t earlier_slice_bytes,
                          bool past_cap);

  SegmentedTransfer(const ServiceEnvironment& env, Plan plan, Stages stages);
  SegmentedTransfer(const SegmentedTransfer&) = delete;
  SegmentedTransfer& operator=(const SegmentedTransfer&) = delete;
  ~SegmentedTransfer();

  // Starts the helper threads and the other connections; the first connection holds the first
  // range from the plan's base.
  void start();
  // The first connection's body, on its thread; false when its transfer must end (its range
  // is in and the next is another connection's, or the transfer stops). Waiting for room in
  // the window restarts `guard`'s stall clock.
  bool first_body(const char* data, std::size_t size, TransferGuard& guard);
  // After the first connection's transfer has ended, on the same thread: goes on as one of
  // the connections (after a pause when the first broke off, `failure` and `details` saying
  // how), until every byte is in or the transfer stops; then waits for the writes and the hash.
  Outcome run(bool first_broke, const TransferFailure& failure, const std::string& details);

  // Bytes from the base written and hashed without a gap; exact once run() has returned.
  std::uint64_t prefix() const;
  std::size_t requests() const;  // range requests made
  std::uint64_t planned_ranges() const { return planned_; }
  // The last break or failure of a connection, for the message when the transfer gives up.
  TransferFailure last_failure() const;
  std::string last_details() const;

 private:
  struct AlignedDelete {
    void operator()(char* p) const;
  };
  using Buffer = std::unique_ptr<char[], AlignedDelete>;
  struct Block {
    Buffer data;
    std::size_t filled = 0;
    bool written = false;
    bool hashed = false;
  };
  struct Claim {
    bool active = false;
    std::uint64_t pos = 0;      // the next byte this connection brings
    std::uint64_t end = 0;      // one past its range's last byte; a split moves it nearer
    std::uint64_t copying = 0;  // one past the bytes being copied outside the lock
  };
  struct Request;  // one range request on one connection

  static std::size_t on_range_body(char* data, std::size_t, std::size_t size, void* request);
  bool accept_range(Request& request);
  bool receive(std::size_t id, const char* data, std::size_t size, TransferGuard& guard);
  void probe_locked(std::size_t size);
  void run_connection(std::size_t id, bool pause_first);
  bool take_work_locked(std::size_t id, std::unique_lock<std::mutex>& lock);
  bool split_locked(std::size_t id, bool near_the_end);
  void give_back_locked(std::size_t id);
  bool ended_locked() const;
  void stop_locked(bool halt);
  void fail_with(std::exception_ptr error);
  void wake_all();
  void run_writer();
  void run_hasher();
  void run_flusher();
  void retire_locked();
  bool flush_due_locked() const;
  Block& block_locked(std::uint64_t index);
  std::uint64_t block_of(std::uint64_t offset) const { return (offset - plan_.base) / BLOCK; }
  std::uint64_t block_start(std::uint64_t index) const { return plan_.base + index * BLOCK; }
  std::size_t block_length(std::uint64_t index) const;
  void join();

  static constexpr std::uint64_t BLOCK = 1048576;
  static constexpr std::size_t WRITERS = 2;
  // A split cuts on this grain, and leaves the other connection at least SPLIT_LEAST: near the
  // end a slow connection's last MiB is worth another request, a few KiB are not.
  static constexpr std::uint64_t SPLIT_GRAIN = 64 * 1024;
  static constexpr std::uint64_t SPLIT_LEAST = 256 * 1024;

  const ServiceEnvironment& env_;
  const Plan plan_;
  const Stages stages_;
  const std::uint64_t remaining_;
  const std::uint64_t blocks_;
  const std::uint64_t window_blocks_;
  const std::uint64_t segment_;
  const std::uint64_t planned_;

  mutable std::mutex mutex_;
  std::condition_variable work_;            // a range came free, the window moved, or the end came
  std::condition_variable write_work_;      // a block filled, or the end came
  std::condition_variable hash_work_;       // a block filled, or the end came
  std::condition_variable flush_work_;      // the prefix grew, or the end came
  std::map<std::uint64_t, Block> filling_;  // blocks in memory, each at or past the prefix
  std::vector<Buffer> spare_;
  std::deque<std::uint64_t> to_write_;
  std::uint64_t retired_ = 0;  // blocks of the prefix
  std::uint64_t next_hash_ = 0;
  std::uint64_t written_blocks_ = 0;
  std::uint64_t prefix_bytes_ = 0;
  std::uint64_t written_bytes_ = 0;
  std::uint64_t filled_bytes_ = 0;
  std::uint64_t flushed_multiples_ = 0;
  std::uint64_t flushed_prefix_ = 0;  // from the file's start, as of the last flush
  bool flush_asked_ = false;          // a connection broke off: the prefix goes on the record
  std::vector<Claim> claims_;
  std::map<std::uint64_t, std::uint64_t> free_ranges_;  // start: end, of bytes nobody asks for
  std::size_t working_ = 0;                             // connections that have not given up
  std::size_t requests_ = 0;
  std::chrono::steady_clock::time_point last_progress_;  // the download's clock
  bool first_streaming_ = true;  // the first connection's own request is still running
  // The others take ranges only once this is set (see Plan::probe).
  bool others_open_ = false;
  bool probe_over_ = false;
  std::chrono::steady_clock::time_point probe_start_;
  std::chrono::steady_clock::time_point slice_start_;
  std::uint64_t first_bytes_ = 0;  // what the first connection brought while the probe ran
  std::uint64_t slice_bytes_ = 0;  // first_bytes_ when this slice began
  std::size_t slices_ = 0;
  std::uint64_t earlier_bytes_ = 0;                     // in the slice before
  std::chrono::steady_clock::time_point counted_from_;  // halfway through the probe
  std::uint64_t counted_bytes_ = 0;
  bool connections_done_ = false;
  bool halted_ = false;  // the stages stop too: a failure or a change
  bool changed_ = false;
  bool exhausted_ = false;
  std::exception_ptr error_;
  TransferFailure last_failure_;
  std::string last_details_;
  // Set once no connection may go on; aborts their transfers even while nothing moves.
  std::atomic<bool> stopping_ = false;
  // Writes that may go past the page cache run side by side; one that may not runs alone
  // (see PartialFile::write_at).
  std::shared_mutex write_gate_;
  std::vector<std::thread> connections_;
  std::vector<std::thread> writers_;
  std::thread hasher_;
  std::thread flusher_;
};

}  // namespace lumikon
