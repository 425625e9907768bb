#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "service/digest/sha256.hpp"
#include "service/environment.hpp"
#include "service/files/destination.hpp"
#include "service/http/curl_transfer.hpp"
#include "service/protocol/descriptor.hpp"
#include "service/transfer/block_pipeline.hpp"
#include "service/transfer/segments.hpp"

namespace lumikon {

// The transfer of one file into its destination's partial file. A transfer that breaks off
// goes on in the same partial file, from the bytes already written and hashed, after the
// pauses of the environment's schedule, until its patience has passed without progress; the
// caller's length and digest checks decide over all bytes whichever attempt, or run, brought
// them. Runs on the download worker's thread.
class Download {
 public:
  // Every log line is masked with `env`'s secrets: the worker adds the download's own first.
  // A partial file that the destination took over from an earlier run is continued.
  Download(const ServiceEnvironment& env, const FileDescriptor& file, Destination& destination);
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // Attempts until the transfer completes, then flushes and closes the partial file. Throws
  // UserFacingError when it cannot complete.
  void fetch();

  // Bytes written and hashed, over all attempts, and their SHA-256 (which ends the digest).
  std::uint64_t received() const { return received_; }
  std::string digest() { return sha_->hex(); }

 private:
  // `changed`: the answer to a range was not of the version asked for; nothing of it was kept.
  // `exhausted`: the connections of a segmented transfer outlasted the patience or the
  // requests.
  enum class Attempt { complete, broken, changed, exhausted };

  static std::size_t on_body(char* data, std::size_t, std::size_t size, void* self_ptr);
  bool is_progress(std::uint64_t added, std::chrono::steady_clock::duration took) const;
  [[noreturn]] void give_up();
  void record_what_is_in();
  bool accept_response();
  bool carries_validator() const;
  void start_over();
  void start_pipeline();
  bool may_segment(long status) const;
  std::chrono::microseconds round_trip() const;
  void start_segments();
  Attempt segmented_outcome(const CurlTransfer& transfer, CURLcode code, const std::string& scheme);
  Attempt attempt();
  void set_up_request(CurlTransfer& transfer, CurlSlist& headers);
  Attempt outcome(const CurlTransfer& transfer, CURLcode code, const std::string& scheme);
  TransferFailure failure_of(const CurlTransfer& transfer, CURLcode code,
                             const std::string& scheme) const;
  void observe(FileStep step) const;
  void note_flushed(std::uint64_t bytes);

  const ServiceEnvironment& env_;
  const FileDescriptor& file_;
  // Outlives the transfer, so the pipeline's threads end before the partial file goes.
  Destination& destination_;
  std::optional<Sha256> sha_{std::in_place};
  std::optional<BlockPipeline> pipeline_;  // one per attempt that got a body
  // In place of the pipeline, for an attempt whose answer showed ranges of a large file.
  std::optional<SegmentedTransfer> segments_;
  bool first_range_in_ = false;        // the first connection's range is in: it ended on purpose
  bool may_split_ = true;              // no range of another version came over another connection
  CurlTransfer* transfer_ = nullptr;   // of the attempt in progress
  std::size_t extra_requests_ = 0;     // range requests of the last attempt, beyond its own
  std::size_t request_allowance_ = 0;  // the requests limit, grown by each segmented plan
  std::size_t requests_before_ = 0;    // requests before the attempt in progress
  CURL* easy_ = nullptr;
  std::uint64_t received_ = 0;      // written and hashed, over all attempts
  std::uint64_t attempt_base_ = 0;  // where this attempt's bytes go in the file
  std::uint64_t range_from_ = 0;    // what this attempt asked to start from; 0: the whole file
  std::uint64_t arrived_ = 0;       // body bytes of this attempt
  std::string validator_;           // strong ETag or Last-Modified of the last whole answer
  bool validator_is_etag_ = false;
  bool encoded_ = false;  // the last whole answer came with a Content-Encoding
  std::string last_details_;
  TransferFailure last_failure_;  // the last break, for the message if it stays the last
  bool too_long_ = false;
  bool changed_ = false;  // this attempt's range was of another version
  bool refused_ = false;  // this attempt's answer was refused for its status, before its body
  // How long this attempt's "try again" answer asked to be left alone.
  std::chrono::milliseconds retry_after_{0};
  std::exception_ptr failure_;
  // The digest after each block hashed (hasher thread), until a flush past it (flusher
  // thread) tells the destination how much of the file is on the disk, with its digest.
  struct Checkpoint {
    std::uint64_t bytes;
    std::string sha256;
  };
  std::mutex checkpoints_mutex_;
  std::deque<Checkpoint> checkpoints_;
  std::uint64_t hashed_in_attempt_ = 0;  // hasher thread
};

}  // namespace lumikon
