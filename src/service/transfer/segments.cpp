// One large file over several connections: ranges taken, checked, split and given back;
// blocks filled out of order, written at their place and hashed in order.
#include "service/transfer/segments.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/decimal.hpp"
#include "config/utf8.hpp"
#include "service/limits.hpp"
#include "service/messages.hpp"
#include "service/net/url_rules.hpp"
#include "service/service_error.hpp"
#include "service/support_log/support_log.hpp"
#include "service/transfer/block_pipeline.hpp"

namespace lumikon {

namespace {

constexpr std::string_view FILE_USER_AGENT = "LumikonDownloader/1.0";
constexpr long RECEIVE_BUFFER = 512 * 1024;
constexpr std::size_t ALIGNMENT = 4096;

// The stall rule's minimum for each stall limit the request lasted (begun, at least one), or a
// whole block: what resets a connection's pauses, as for one connection.
bool is_progress(const ServiceEnvironment& env, std::uint64_t added,
                 std::chrono::steady_clock::duration took) {
  const std::int64_t limit = std::max<std::int64_t>(1, env.file_timeout.count());
  const std::int64_t took_ms = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  const auto limits =
      static_cast<std::uint64_t>(std::max<std::int64_t>(1, (took_ms + limit - 1) / limit));
  return added >= BLOCK_SIZE || added >= FILE_MIN_BYTES_PER_STALL_LIMIT * limits;
}

}  // namespace

void set_up_file_request(CurlTransfer& transfer, const curl_slist* headers,
                         curl_write_callback body, void* data) {
  CURL* easy = transfer.handle();
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  // Each hop through its own proxy choice; bytes that left over https never continue over
  // plain http.
  transfer.follow_redirects(MAX_REDIRECTS);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(FILE_USER_AGENT).c_str());
  // The bytes counted and hashed must be the bytes of the file: identity is asked for, and
  // setting the option at all makes libcurl decode a body that a server encodes anyway
  // (gzip_static always, force-gzip), with the encodings it was built for.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "identity");
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, data);
}

// One range request: what it asked for and what its answer turned out to be.
struct SegmentedTransfer::Request {
  SegmentedTransfer* self = nullptr;
  CurlTransfer* transfer = nullptr;
  std::size_t id = 0;
  std::uint64_t from = 0;
  std::uint64_t to = 0;  // one past the last byte asked for
  bool accepted = false;
  bool changed = false;  // the answer was not the range of the version asked for
  std::exception_ptr failure;
};

void SegmentedTransfer::AlignedDelete::operator()(char* p) const {
  ::operator delete[](p, std::align_val_t{ALIGNMENT});
}

std::uint64_t SegmentedTransfer::segment_size(std::uint64_t remaining, std::size_t connections) {
  const std::uint64_t n = std::max<std::size_t>(1, connections);
  const std::uint64_t even = (remaining + n - 1) / n;
  const std::uint64_t fits = SEGMENT_WINDOW / n;
  const std::uint64_t size = std::min(even, fits);
  return std::max<std::uint64_t>(BLOCK, (size + BLOCK - 1) / BLOCK * BLOCK);
}

bool SegmentedTransfer::worth_more(std::uint64_t rest, std::uint64_t bytes,
                                   std::chrono::microseconds took) {
  if (bytes == 0) return rest > 0;
  const std::chrono::duration<double> least = SEGMENTED_MIN_REST;
  const std::chrono::duration<double> spent = took;
  return static_cast<double>(rest) * spent.count() > static_cast<double>(bytes) * least.count();
}

SegmentedTransfer::SegmentedTransfer(const ServiceEnvironment& env, Plan plan, Stages stages)
    : env_(env),
      plan_(std::move(plan)),
      stages_(std::move(stages)),
      remaining_(plan_.file_size - plan_.base),
      blocks_((remaining_ + BLOCK - 1) / BLOCK),
      window_blocks_(std::max<std::uint64_t>(1, SEGMENT_WINDOW / BLOCK)),
      segment_(segment_size(remaining_, plan_.connections)),
      planned_((remaining_ + segment_ - 1) / segment_) {}

SegmentedTransfer::~SegmentedTransfer() {
  {
    const std::lock_guard lock(mutex_);
    stop_locked(true);
  }
  wake_all();
  join();
}

void SegmentedTransfer::start() {
  const std::uint64_t first_end = std::min(plan_.file_size, plan_.base + segment_);
  claims_.assign(plan_.connections, Claim{});
  claims_[0] = Claim{true, plan_.base, first_end};
  if (first_end < plan_.file_size) free_ranges_[first_end] = plan_.file_size;
  working_ = plan_.connections;
  last_progress_ = env_.hooks.now();
  probe_start_ = last_progress_;
  slice_start_ = last_progress_;
  others_open_ = plan_.probe.count() <= 0;
  probe_over_ = others_open_;
  flushed_multiples_ = stages_.flush_interval > 0 ? plan_.base / stages_.flush_interval : 0;
  flushed_prefix_ = plan_.base;
  for (std::size_t k = 0; k < WRITERS; ++k) writers_.emplace_back([this] { run_writer(); });
  hasher_ = std::thread([this] { run_hasher(); });
  if (stages_.flush && stages_.flush_interval > 0)
    flusher_ = std::thread([this] { run_flusher(); });
  for (std::size_t id = 1; id < plan_.connections; ++id)
    connections_.emplace_back([this, id] { run_connection(id, false); });
}

std::size_t SegmentedTransfer::block_length(std::uint64_t index) const {
  return static_cast<std::size_t>(std::min(BLOCK, plan_.file_size - block_start(index)));
}

SegmentedTransfer::Block& SegmentedTransfer::block_locked(std::uint64_t index) {
  Block& block = filling_[index];
  if (!block.data) {
    if (!spare_.empty()) {
      block.data = std::move(spare_.back());
      spare_.pop_back();
    } else {
      block.data.reset(static_cast<char*>(::operator new[](BLOCK, std::align_val_t{ALIGNMENT})));
    }
  }
  return block;
}

bool SegmentedTransfer::first_body(const char* data, std::size_t size, TransferGuard& guard) {
  return receive(0, data, size, guard);
}

// Copies the bytes of connection `id`'s range into their blocks, outside the lock: a block is
// filled by the one connection whose range holds it, and a split never moves a range's end
// into the block being filled.
bool SegmentedTransfer::receive(std::size_t id, const char* data, std::size_t size,
                                TransferGuard& guard) {
  std::unique_lock lock(mutex_);
  if (id == 0 && !probe_over_) probe_locked(size);
  while (size > 0) {
    Claim& claim = claims_[id];
    if (stopping_) return false;
    if (claim.pos == claim.end) {
      // The first connection asked for the rest of the file: it goes on while the bytes
      // after its range are nobody's.
      const auto next = free_ranges_.begin();
      if (id != 0 || !first_streaming_ || next == free_ranges_.end() || next->first != claim.pos)
        return false;
      claim.end = std::min(next->second, claim.pos + segment_);
      if (claim.end < next->second) free_ranges_[claim.end] = next->second;
      free_ranges_.erase(next);
    }
    const std::uint64_t index = block_of(claim.pos);
    bool waited = false;
    while (!stopping_ && index >= retired_ + window_blocks_) {
      waited = true;
      work_.wait(lock);
    }
    if (stopping_) return false;
    if (waited) guard.waited();
    Block& block = block_locked(index);
    const std::uint64_t start = block_start(index);
    const std::size_t length = block_length(index);
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({size, start + length - claim.pos, claim.end - claim.pos}));
    char* to = block.data.get() + (claim.pos - start);
    claim.copying = claim.pos + n;
    lock.unlock();
    std::memcpy(to, data, n);
    lock.lock();
    block.filled += n;
    claim.pos += n;
    filled_bytes_ += n;
    data += n;
    size -= n;
    if (block.filled == length) {
      to_write_.push_back(index);
      last_progress_ = env_.hooks.now();
      write_work_.notify_one();
      hash_work_.notify_one();
    }
    if (filled_bytes_ == remaining_) {
      if (env_.hooks.observe_file) env_.hooks.observe_file(FileStep::last_byte);
      work_.notify_all();
    }
  }
  return true;
}

SegmentedTransfer::Probe SegmentedTransfer::probe_says(std::uint64_t rest, std::uint64_t bytes,
                                                       std::chrono::microseconds took,
                                                       std::uint64_t slice_bytes,
                                                       std::uint64_t earlier_slice_bytes,
                                                       bool past_cap) {
  if (!worth_more(rest, bytes, took)) return Probe::wait;
  if (past_cap) return Probe::open;
  // Still in slow start (or its receive window still growing) the rate says too little.
  return 2 * slice_bytes < 3 * earlier_slice_bytes || (slice_bytes == 0 && earlier_slice_bytes == 0)
             ? Probe::open
             : Probe::wait;
}

// Under the lock, on the first connection's thread while it runs alone: from halfway through
// the probe its average rate, read at the end of each slice of a quarter of the probe, says
// whether the rest would take long; as long as it would not, the first stays alone.
void SegmentedTransfer::probe_locked(std::size_t size) {
  const auto now = env_.hooks.now();
  const auto slice = plan_.probe / 4;
  if (now - slice_start_ >= slice) {
    const std::uint64_t bytes = first_bytes_ - slice_bytes_;
    if (slices_ == 2) {
      counted_from_ = now;
      counted_bytes_ = first_bytes_;
    } else if (slices_ > 2) {
      const auto took = std::chrono::duration_cast<std::chrono::microseconds>(now - counted_from_);
      if (probe_says(plan_.file_size - claims_[0].pos, first_bytes_ - counted_bytes_, took, bytes,
                     earlier_bytes_, now - probe_start_ >= 2 * plan_.probe) == Probe::open) {
        log_event(env_, "the first connection alone would take long: more connections open");
        probe_over_ = true;
        others_open_ = true;
        work_.notify_all();
      }
    }
    ++slices_;
    earlier_bytes_ = bytes;
    slice_start_ = now;
    slice_bytes_ = first_bytes_;
  }
  first_bytes_ += size;
}

// CURLOPT_WRITEFUNCTION of a range request, on its connection's thread.
std::size_t SegmentedTransfer::on_range_body(char* data, std::size_t, std::size_t size,
                                             void* request_ptr) {
  auto& request = *static_cast<Request*>(request_ptr);
  try {
    if (!request.accepted) {
      if (!request.self->accept_range(request)) return 0;
      request.accepted = true;
    }
    return request.self->receive(request.id, data, size, request.transfer->guard()) ? size : 0;
  } catch (...) {
    request.failure = std::current_exception();
    return 0;
  }
}

// The first body bytes of a range: its status, range and validator must be those asked for,
// or nothing of it is kept. A 200 is the whole file of whatever version the server now has.
bool SegmentedTransfer::accept_range(Request& request) {
  CURL* easy = request.transfer->handle();
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (status == 200) request.changed = true;
  if (status != 206) return false;  // an error's body: the status decides once it has ended
  const std::string encoding = ascii_lower(response_header(easy, "Content-Encoding"));
  const std::string wanted = "bytes " + decimal(request.from) + "-" + decimal(request.to - 1) +
                             "/" + decimal(plan_.file_size);
  if ((!encoding.empty() && encoding != "identity") ||
      response_header(easy, plan_.validator_is_etag ? "ETag" : "Last-Modified") !=
          plan_.validator ||
      response_header(easy, "Content-Range") != wanted) {
    request.changed = true;
    return false;
  }
  return true;
}

// Under the lock: the lowest range nobody asks for, when the window reaches it; else half of
// the earliest unfinished range of another connection.
bool SegmentedTransfer::take_work_locked(std::size_t id, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (ended_locked() || filled_bytes_ == remaining_) return false;
    if (id != 0 && !others_open_) {
      work_.wait(lock);
      continue;
    }
    const auto next = free_ranges_.begin();
    if (next != free_ranges_.end() && block_of(next->first) < retired_ + window_blocks_) {
      const std::uint64_t from = next->first;
      const std::uint64_t end = std::min(next->second, block_start(block_of(from)) + segment_);
      if (end < next->second) free_ranges_[end] = next->second;
      free_ranges_.erase(next);
      claims_[id] = Claim{true, from, end};
      return true;
    }
    if (split_locked(id, next == free_ranges_.end())) return true;
    work_.wait(lock);
  }
}

// Takes the second half of another connection's unfinished range: the earliest when it can be
// split (the prefix waits for it), else the longest. Its owner's range ends before that half,
// never inside the bytes it is copying; a block may then be filled by both.
bool SegmentedTransfer::split_locked(std::size_t id, bool near_the_end) {
  std::optional<std::size_t> earliest;
  std::optional<std::size_t> longest;
  // Before the end, while a connection waits for the window, only whole blocks: many small
  // splits would spend the requests and the owners' connections. Near the end, finer.
  auto grain = [](std::uint64_t at) { return (at + SPLIT_GRAIN - 1) / SPLIT_GRAIN * SPLIT_GRAIN; };
  auto cut_of = [&](const Claim& c) {
    const std::uint64_t half = c.pos + (c.end - c.pos) / 2;
    const std::uint64_t cut =
        near_the_end ? std::max(grain(std::max(c.pos, c.copying)), grain(half))
                     : std::max(block_start(block_of(c.pos)) + BLOCK, block_start(block_of(half)));
    const std::uint64_t least = near_the_end ? SPLIT_LEAST : BLOCK;
    return cut < c.end && c.end - cut >= least && block_of(cut) < retired_ + window_blocks_ ? cut
                                                                                            : c.end;
  };
  for (std::size_t k = 0; k < claims_.size(); ++k) {
    const Claim& c = claims_[k];
    if (k == id || !c.active || cut_of(c) == c.end) continue;
    if (!earliest || c.pos < claims_[*earliest].pos) earliest = k;
    if (!longest || c.end - c.pos > claims_[*longest].end - claims_[*longest].pos) longest = k;
  }
  const std::optional<std::size_t> from = earliest ? earliest : longest;
  if (!from) return false;
  Claim& owner = claims_[*from];
  const std::uint64_t cut = cut_of(owner);
  claims_[id] = Claim{true, cut, owner.end};
  owner.end = cut;
  return true;
}

// Under the lock: what connection `id` did not bring goes back for any connection to take.
void SegmentedTransfer::give_back_locked(std::size_t id) {
  Claim& claim = claims_[id];
  if (claim.active && claim.pos < claim.end) free_ranges_[claim.pos] = claim.end;
  claim = Claim{};
  work_.notify_all();
}

bool SegmentedTransfer::ended_locked() const { return stopping_ || halted_; }

// No connection goes on; with `halt`, the writes and the hash stop too (a failure, a change),
// else they finish what has filled (the prefix kept for the next try).
void SegmentedTransfer::stop_locked(bool halt) {
  stopping_ = true;
  if (halt) halted_ = true;
}

void SegmentedTransfer::wake_all() {
  work_.notify_all();
  write_work_.notify_all();
  hash_work_.notify_all();
  flush_work_.notify_all();
}

void SegmentedTransfer::fail_with(std::exception_ptr error) {
  {
    const std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(error);
    stop_locked(true);
  }
  wake_all();
}

// One connection: a range at a time on its own handle, kept between requests so that the
// server's connection is used again; a fresh one after any break. Connection 0 is the first,
// which has already brought its first range or broken off.
void SegmentedTransfer::run_connection(std::size_t id, bool pause_first) {
  bool left = false;
  try {
    CurlUrl url = parse_url(plan_.url);
    if (!url) throw UserFacingError(MSG_FILE_URL_MALFORMED);
    std::optional<CurlTransfer> transfer;
    std::size_t resumption = 0;
    bool pause = pause_first;
    std::chrono::milliseconds asked_wait(0);  // a refusal's Retry-After
    // Decided under the lock, so that two connections giving up at once never leave none.
    auto give_up_locked = [&] {
      --working_;
      left = true;
    };
    for (;;) {
      if (pause) {
        // A server that said when to come back is not asked sooner, up to the stall limit.
        env_.hooks.sleep(std::max(resumption < env_.resume_delays.size()
                                      ? env_.resume_delays[resumption]
                                      : env_.resume_delay_after,
                                  asked_wait));
        ++resumption;
        pause = false;
        asked_wait = std::chrono::milliseconds(0);
      }
      Request request;
      {
        std::unique_lock lock(mutex_);
        // Past the patience without progress of the download, a connection gives up; the
        // last one gives the download up.
        const bool patience_over = env_.hooks.now() - last_progress_ >= env_.resume_patience;
        if (resumption > 0 && patience_over) {
          if (working_ > 1) {
            give_up_locked();
            break;
          }
          exhausted_ = true;
          stop_locked(false);
          break;
        }
        if (!take_work_locked(id, lock)) break;
        if (requests_ >= plan_.requests) {
          give_back_locked(id);
          if (last_failure_.code == CURLE_OK && last_failure_.status == 0) {
            // No break to tell of: the ranges themselves ran out of requests.
            last_failure_.code = CURLE_PARTIAL_FILE;
            last_details_ = "range requests ran out";
          }
          exhausted_ = true;
          stop_locked(false);
          break;
        }
        ++requests_;
        request.self = this;
        request.id = id;
        request.from = claims_[id].pos;
        request.to = claims_[id].end;
      }
      wake_all();
      if (!transfer) {
        transfer.emplace(url.get(),
                         TransferLimits{env_.file_timeout, {}, FILE_MIN_BYTES_PER_STALL_LIMIT},
                         env_.hooks.ca_file, env_.hooks.system_proxy);
        transfer->guard().cancel_when(&stopping_);
      }
      request.transfer = &*transfer;
      CurlSlist headers;
      append_header(headers,
                    "Range: bytes=" + decimal(request.from) + "-" + decimal(request.to - 1));
      append_header(headers, "If-Range: " + plan_.validator);
      set_up_file_request(*transfer, headers.get(), &SegmentedTransfer::on_range_body, &request);
      const auto started = env_.hooks.now();
      const CURLcode code = transfer->perform();
      if (request.failure) std::rethrow_exception(request.failure);
      const long status = transfer->status();
      std::unique_lock lock(mutex_);
      if (ended_locked()) break;
      Claim& claim = claims_[id];
      const std::uint64_t added = claim.pos - request.from;
      if (request.changed) {
        log_event(env_, "a range came of another version: stopping the other connections");
        changed_ = true;
        stop_locked(true);
        break;
      }
      if (claim.pos == claim.end) {
        claim = Claim{};
        if (is_progress(env_, added, env_.hooks.now() - started)) resumption = 0;
        // An aborted transfer (its range was split) leaves no connection to use again.
        if (code != CURLE_OK) transfer.reset();
        continue;
      }
      give_back_locked(id);
      if (added > 0 && is_progress(env_, added, env_.hooks.now() - started)) resumption = 0;
      // Too many connections, or a server busy for now: a pause may mend it.
      const bool refused = status == 429 || status == 502 || status == 503 || status == 504;
      const bool broke = (code == CURLE_OK && status == 206) ||
                         (is_resumable(code) && (status == 0 || status == 206) &&
                          !transfer->guard().headers_overflowed());
      last_details_ = transfer->details(code);
      last_failure_ = transfer->failure(code);
      last_failure_.bytes_kept = true;
      if ((refused || !broke) && working_ > 1) {
        // The server takes no more connections than those that work (or this one failed
        // where the others do not): the download goes on with them.
        log_event(env_, "a connection was given up: " + last_details_);
        give_up_locked();
        break;
      }
      if (!refused && !broke) {
        error_ = std::make_exception_ptr(UserFacingError(
            transfer_failure_message(CurlCall::file, last_failure_), last_details_));
        stop_locked(true);
        break;
      }
      if (refused) asked_wait = retry_after(transfer->handle(), env_.file_timeout);
      // The customer may close the window during the pause: the prefix goes on the record.
      flush_asked_ = true;
      flush_work_.notify_one();
      transfer.reset();
      pause = true;
    }
  } catch (...) {
    fail_with(std::current_exception());
  }
  {
    const std::lock_guard lock(mutex_);
    give_back_locked(id);
    if (!left) --working_;
  }
  wake_all();
}

SegmentedTransfer::Outcome SegmentedTransfer::run(bool first_broke, const TransferFailure& failure,
                                                  const std::string& details) {
  {
    const std::lock_guard lock(mutex_);
    first_streaming_ = false;
    // Alone it broke off or ran out of its range: the others help with the rest.
    others_open_ = true;
    probe_over_ = true;
    if (first_broke) {
      last_failure_ = failure;
      last_details_ = details;
    }
    give_back_locked(0);
  }
  run_connection(0, first_broke);
  for (auto& connection : connections_)
    if (connection.joinable()) connection.join();
  {
    const std::lock_guard lock(mutex_);
    connections_done_ = true;
  }
  // What has filled is written and hashed before anything is decided.
  wake_all();
  for (auto& writer : writers_)
    if (writer.joinable()) writer.join();
  if (hasher_.joinable()) hasher_.join();
  {
    const std::lock_guard lock(mutex_);
    stop_locked(false);
  }
  wake_all();
  join();
  if (error_) std::rethrow_exception(error_);
  if (changed_) return Outcome::changed;
  return retired_ == blocks_ ? Outcome::complete : Outcome::exhausted;
}

std::uint64_t SegmentedTransfer::prefix() const {
  const std::lock_guard lock(mutex_);
  return prefix_bytes_;
}

std::size_t SegmentedTransfer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

TransferFailure SegmentedTransfer::last_failure() const {
  const std::lock_guard lock(mutex_);
  return last_failure_;
}

std::string SegmentedTransfer::last_details() const {
  const std::lock_guard lock(mutex_);
  return last_details_;
}

void SegmentedTransfer::run_writer() {
  try {
    for (;;) {
      std::uint64_t index = 0;
      const Block* block = nullptr;
      {
        std::unique_lock lock(mutex_);
        write_work_.wait(lock, [&] {
          return halted_ || !to_write_.empty() || written_blocks_ == blocks_ || connections_done_;
        });
        if (halted_ || to_write_.empty()) return;
        index = to_write_.front();
        to_write_.pop_front();
        block = &filling_.at(index);
      }
      const std::uint64_t offset = block_start(index);
      const std::size_t length = block_length(index);
      if (length % ALIGNMENT == 0 && offset % ALIGNMENT == 0) {
        const std::shared_lock gate(write_gate_);
        stages_.write(block->data.get(), length, offset);
      } else {
        const std::unique_lock gate(write_gate_);
        stages_.write(block->data.get(), length, offset);
      }
      {
        const std::lock_guard lock(mutex_);
        filling_.at(index).written = true;
        ++written_blocks_;
        written_bytes_ += length;
        retire_locked();
      }
    }
  } catch (...) {
    fail_with(std::current_exception());
  }
}

void SegmentedTransfer::run_hasher() {
  try {
    for (;;) {
      const Block* block = nullptr;
      std::size_t length = 0;
      {
        std::unique_lock lock(mutex_);
        auto ready = [&] {
          const auto it = filling_.find(next_hash_);
          return it != filling_.end() && it->second.filled == block_length(next_hash_);
        };
        hash_work_.wait(
            lock, [&] { return halted_ || next_hash_ == blocks_ || ready() || connections_done_; });
        if (halted_ || next_hash_ == blocks_ || !ready()) return;
        block = &filling_.at(next_hash_);
        length = block_length(next_hash_);
      }
      stages_.hash(block->data.get(), length);
      {
        const std::lock_guard lock(mutex_);
        filling_.at(next_hash_).hashed = true;
        ++next_hash_;
        retire_locked();
      }
    }
  } catch (...) {
    fail_with(std::current_exception());
  }
}

bool SegmentedTransfer::flush_due_locked() const {
  if (stages_.flush_interval == 0) return false;
  const std::uint64_t prefix = plan_.base + prefix_bytes_;
  return prefix / stages_.flush_interval > flushed_multiples_ ||
         (flush_asked_ && prefix > flushed_prefix_);
}

void SegmentedTransfer::run_flusher() {
  try {
    for (;;) {
      std::uint64_t covered = 0;
      {
        std::unique_lock lock(mutex_);
        flush_work_.wait(lock, [&] { return stopping_ || halted_ || flush_due_locked(); });
        if (stopping_ || halted_) return;
        covered = plan_.base + prefix_bytes_;
        flushed_multiples_ = covered / stages_.flush_interval;
        flushed_prefix_ = covered;
        flush_asked_ = false;
      }
      stages_.flush(covered);
    }
  } catch (...) {
    fail_with(std::current_exception());
  }
}

// Under the lock: blocks both written and hashed leave memory, in order, and are reported.
void SegmentedTransfer::retire_locked() {
  bool moved = false;
  for (auto it = filling_.find(retired_);
       it != filling_.end() && it->second.written && it->second.hashed;
       it = filling_.find(retired_)) {
    prefix_bytes_ += block_length(retired_);
    spare_.push_back(std::move(it->second.data));
    filling_.erase(it);
    ++retired_;
    moved = true;
    stages_.reported(plan_.base + prefix_bytes_, plan_.base + written_bytes_);
  }
  if (!moved) return;
  work_.notify_all();
  if (flush_due_locked()) flush_work_.notify_one();
}

void SegmentedTransfer::join() {
  for (auto& connection : connections_)
    if (connection.joinable()) connection.join();
  for (auto& writer : writers_)
    if (writer.joinable()) writer.join();
  if (hasher_.joinable()) hasher_.join();
  if (flusher_.joinable()) flusher_.join();
}

}  // namespace lumikon
