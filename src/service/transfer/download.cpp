// The transfer of one file and its resumption: attempts, the answers they may take, and the
// pauses between them.
#include "service/transfer/download.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "common/decimal.hpp"
#include "config/utf8.hpp"
#include "service/files/partial/partial_file.hpp"
#include "service/http/curl_errors.hpp"
#include "service/limits.hpp"
#include "service/messages.hpp"
#include "service/net/url_rules.hpp"
#include "service/progress_text.hpp"
#include "service/service_error.hpp"
#include "service/support_log/support_log.hpp"

namespace lumikon {

namespace {

static_assert(BlockPipeline::ALIGNMENT % PartialFile::DIRECT_ALIGNMENT == 0,
              "whole blocks must be able to bypass the page cache");

bool is_success(long status) { return status >= 200 && status <= 299; }

// A gateway or an overloaded server saying "try again later" (RFC 9110, 15.6.3-15.6.5).
bool is_try_again(long status) { return status == 502 || status == 503 || status == 504; }

// The answer's Content-Encoding, lower case; empty for none and for identity.
std::string content_encoding(CURL* easy) {
  std::string encoding = ascii_lower(response_header(easy, "Content-Encoding"));
  return encoding == "identity" ? std::string() : encoding;
}

// A Last-Modified promises the same bytes only when it is at least a second older than the
// answer's Date: within its second the file may have changed again (RFC 9110, 8.8.2.2).
bool is_strong_date(const std::string& last_modified, const std::string& date) {
  const time_t modified = curl_getdate(last_modified.c_str(), nullptr);
  const time_t now = curl_getdate(date.c_str(), nullptr);
  return modified != -1 && now != -1 && now - modified >= 1;
}

// Scheme, host and port, for telling whether two URLs lead to the same server.
std::string origin_of(const std::string& url) {
  CurlUrl parsed = parse_url(url);
  if (!parsed) return {};
  char* port = nullptr;
  std::string origin = ascii_lower(url_part(parsed.get(), CURLUPART_SCHEME)) + "://" +
                       ascii_lower(url_part(parsed.get(), CURLUPART_HOST)) + ":";
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    origin += port;
    curl_free(port);
  }
  return origin;
}

}  // namespace

Download::Download(const ServiceEnvironment& env, const FileDescriptor& file,
                   Destination& destination)
    : env_(env), file_(file), destination_(destination) {
  if (auto kept = destination_.take_kept()) {
    received_ = kept->bytes;
    sha_.emplace(std::move(kept->digest));
    validator_ = std::move(kept->validator);
    validator_is_etag_ = kept->validator_is_etag;
    // The bar starts where the kept bytes end.
    if (received_ > 0) env_.events->put(transfer_progress(received_, file_.file_size));
  }
}

// The first attempt, then after each break a pause and another, until the patience has
// passed without progress or the requests have run out; then the partial file is kept for
// the next try. Progress is an attempt that takes the file far enough past the furthest byte
// any had reached (see limits.hpp): a server that starts the file again and breaks off at the
// same place, or adds a byte a time, must not keep the download going for ever.
void Download::fetch() {
  request_allowance_ = env_.max_file_requests;
  std::uint64_t furthest = received_;
  auto since = env_.hooks.now();
  std::size_t resumption = 0;
  std::size_t requests = 0;
  // A partial file kept from an earlier run may hold every byte: only the checks are left.
  for (bool done = destination_.has_partial() && received_ == file_.file_size; !done;) {
    const auto started = env_.hooks.now();
    requests_before_ = requests;
    const Attempt outcome = attempt();
    // Every range request counts, those of the other connections too.
    requests += 1 + extra_requests_;
    if (outcome == Attempt::complete) break;
    if (outcome == Attempt::exhausted) give_up();
    if (outcome == Attempt::changed) {
      // The whole file again, at once: the next request asks for no range, so this
      // cannot come twice in a row.
      log_event(env_, "the file changed on the server: starting again");
      start_over();
      if (requests >= request_allowance_) give_up();
      continue;
    }
    // Every byte is in and only the end of the transfer broke: the length and digest
    // checks decide. Asking for more would only bring a 416.
    if (received_ == file_.file_size) break;
    if (received_ > furthest) {
      if (is_progress(received_ - furthest, env_.hooks.now() - started)) {
        since = env_.hooks.now();
        resumption = 0;
      }
      furthest = received_;
    }
    if (env_.hooks.now() - since >= env_.resume_patience || requests >= request_allowance_)
      give_up();
    // The customer may close the window during the pause: what is in goes on the record first.
    record_what_is_in();
    log_event(env_, "resuming after: " + last_details_);
    // The bar keeps its value while the status line says what is happening.
    env_.events->put(ProgressEvent{transfer_progress(received_, file_.file_size).value,
                                   std::string(MSG_RESUMING), true});
    // A server that said when to come back is not asked sooner, up to the stall limit.
    env_.hooks.sleep(std::max(resumption < env_.resume_delays.size()
                                  ? env_.resume_delays[resumption]
                                  : env_.resume_delay_after,
                              retry_after_));
    ++resumption;
  }
  if (!destination_.has_partial()) destination_.create_partial(false);  // an empty body
  destination_.partial().sync_and_close();
  observe(FileStep::flushed_at_end);
}

// The bytes in, written and hashed, are flushed and recorded with their digest, so that the
// next run goes on from them. An encoded body's bytes promise nothing to a range (see encoded_).
void Download::record_what_is_in() {
  if (!destination_.has_partial() || encoded_ || received_ == 0) return;
  destination_.partial().sync_data();
  destination_.flushed(received_, sha_->hex_so_far());
}

// At least the stall rule's minimum for each stall limit the attempt lasted (begun, at least
// one), or a whole block.
bool Download::is_progress(std::uint64_t added, std::chrono::steady_clock::duration took) const {
  const std::int64_t limit = std::max<std::int64_t>(1, env_.file_timeout.count());
  const std::int64_t took_ms = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  const auto limits =
      static_cast<std::uint64_t>(std::max<std::int64_t>(1, (took_ms + limit - 1) / limit));
  return added >= BLOCK_SIZE || added >= FILE_MIN_BYTES_PER_STALL_LIMIT * limits;
}

// The network failed for longer than the patience, or the requests ran out: the bytes in
// stay for the next try with the same code, which goes on from them under the same name.
void Download::give_up() {
  // An encoded body's bytes promise nothing to a range of the next run (see encoded_).
  if (destination_.has_partial() && !encoded_)
    destination_.keep_for_next_try(received_, sha_->hex_so_far());
  // A "try again" that never ended keeps the message of its status.
  if (last_failure_.code != CURLE_OK) last_failure_.retries_ran_out = true;
  throw UserFacingError(transfer_failure_message(CurlCall::file, last_failure_), last_details_);
}

// CURLOPT_WRITEFUNCTION, on the thread in curl_easy_perform: hands the body to the
// pipeline. Returning less than `size` aborts the transfer (CURLE_WRITE_ERROR).
std::size_t Download::on_body(char* data, std::size_t, std::size_t size, void* self_ptr) {
  auto& self = *static_cast<Download*>(self_ptr);
  try {
    if (!self.pipeline_ && !self.segments_) {
      if (!self.accept_response()) {
        self.refused_ = !self.changed_;
        return 0;
      }
      long status = 0;
      curl_easy_getinfo(self.easy_, CURLINFO_RESPONSE_CODE, &status);
      if (self.may_segment(status))
        self.start_segments();
      else
        self.start_pipeline();
    }
    if (self.segments_) {
      if (self.segments_->first_body(data, size, self.transfer_->guard())) return size;
      self.first_range_in_ = true;
      return 0;
    }
    if (!self.pipeline_->accept(data, size)) return 0;
    self.arrived_ += size;
    if (self.attempt_base_ + self.arrived_ == self.file_.file_size)
      self.observe(FileStep::last_byte);
    // An endless body must not fill the disk.
    if (self.attempt_base_ + self.arrived_ > self.file_.file_size) {
      self.too_long_ = true;
      return 0;
    }
    return size;
  } catch (...) {
    self.failure_ = std::current_exception();
    return 0;
  }
}

// The first body bytes of an attempt have arrived: does the answer continue the file,
// start it again, or neither?
bool Download::accept_response() {
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  if (range_from_ > 0 && status == 206) {
    // A range of an encoded body is a range of bytes we never had: the file from its start.
    if (!content_encoding(easy_).empty()) {
      changed_ = true;
      return false;
    }
    // A range must be of the version whose start we kept (strong comparison): a cache or
    // proxy that ignores If-Range would otherwise stitch two versions into one file.
    if (!validator_.empty() && !carries_validator()) {
      changed_ = true;
      return false;
    }
    const std::string wanted = "bytes " + decimal(range_from_) + "-" +
                               decimal(file_.file_size - 1) + "/" + decimal(file_.file_size);
    if (response_header(easy_, "Content-Range") != wanted) throw UserFacingError(MSG_BAD_RANGE);
    attempt_base_ = range_from_;
    return true;
  }
  if (status != 200 && !(received_ == 0 && is_success(status))) return false;
  // The whole file (again): the validator of this answer is the one a later range must
  // match, and what an earlier attempt wrote is written over.
  if (received_ > 0) start_over();
  attempt_base_ = 0;
  // libcurl decodes a body the server encoded although identity was asked for. Its bytes
  // are the file's, but no range of the encoded body continues them: such a file starts
  // from its first byte again, in this run and the next.
  encoded_ = !content_encoding(easy_).empty();
  validator_ = encoded_ ? std::string() : response_header(easy_, "ETag");
  if (validator_.rfind("W/", 0) == 0) validator_.clear();  // a weak one promises no bytes
  validator_is_etag_ = !validator_.empty();
  if (validator_.empty() && !encoded_) {
    const std::string last_modified = response_header(easy_, "Last-Modified");
    if (is_strong_date(last_modified, response_header(easy_, "Date"))) validator_ = last_modified;
  }
  destination_.starting_whole_file(validator_, validator_is_etag_);
  return true;
}

// Whether this answer names the validator sent in If-Range, character for character: an
// ETag (never a weak one) or the date of the last change.
bool Download::carries_validator() const {
  return response_header(easy_, validator_is_etag_ ? "ETag" : "Last-Modified") == validator_;
}

// What earlier attempts wrote is written over by the whole file.
void Download::start_over() {
  received_ = 0;
  validator_.clear();
  sha_.emplace();
  env_.events->put(transfer_progress(0, file_.file_size));
}

void Download::start_pipeline() {
  // The response has arrived: only now does the partial file come into being.
  if (!destination_.has_partial()) destination_.create_partial();
  PartialFile& partial = destination_.partial();
  hashed_in_attempt_ = 0;
  {
    const std::lock_guard lock(checkpoints_mutex_);
    checkpoints_.clear();
  }
  pipeline_.emplace(BlockPipeline::Stages{
      [this, &partial](const char* data, std::size_t size, std::uint64_t offset) {
        const std::uint64_t at = attempt_base_ + offset;
        partial.write_at(data, size, at);
        partial.start_writeback(at, size);
      },
      [this](const char* data, std::size_t size) {
        sha_->update(data, size);
        hashed_in_attempt_ += size;
        if (env_.flush_interval == 0) return;  // no flushes to tell of
        const std::lock_guard lock(checkpoints_mutex_);
        checkpoints_.push_back({attempt_base_ + hashed_in_attempt_, sha_->hex_so_far()});
      },
      [this](std::uint64_t total) {
        env_.events->put(transfer_progress(attempt_base_ + total, file_.file_size));
      },
      // Now and then the written part goes to the disk, beside the writers.
      [this, &partial] {
        // Written and hashed before the flush starts, so on the disk once it has ended.
        const std::uint64_t covered = attempt_base_ + pipeline_->reported_bytes();
        partial.sync_data();
        if (!encoded_) note_flushed(covered);
        observe(FileStep::flushed_during);
      },
      env_.flush_interval, attempt_base_});
  pipeline_->start();
}

// Several connections only for a large file whose answer showed ranges of one version, over a
// line long enough for them to help, never to the service itself, and not again once a range
// of another version came over one.
bool Download::may_segment(long status) const {
  if (!may_split_ || env_.file_connections < 2 || encoded_ || validator_.empty() ||
      file_.file_size < SEGMENTED_MIN_FILE_SIZE || file_.file_size - attempt_base_ < 2 * BLOCK_SIZE)
    return false;
  if (status == 200 && ascii_lower(response_header(easy_, "Accept-Ranges")) != "bytes")
    return false;
  if (status != 200 && status != 206) return false;
  // A line whose round trip is that short is filled by one connection.
  if (round_trip() < env_.segmented_min_round_trip) return false;
  char* url = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr)
    return false;
  return !env_.config || origin_of(url) != origin_of(env_.config->API_URL);
}

// The first connection's round trip. The TCP handshake tells it best (the server's kernel
// answers it, however busy the server); through a proxy, or on a connection kept from a
// redirect, the wait for the answer's first byte.
std::chrono::microseconds Download::round_trip() const {
  curl_off_t resolved_us = 0;
  curl_off_t connected_us = 0;
  curl_off_t sent_us = 0;
  curl_off_t first_byte_us = 0;
  curl_easy_getinfo(easy_, CURLINFO_NAMELOOKUP_TIME_T, &resolved_us);
  curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connected_us);
  curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &sent_us);
  curl_easy_getinfo(easy_, CURLINFO_STARTTRANSFER_TIME_T, &first_byte_us);
  const curl_off_t round_trip = transfer_->uses_proxy() || connected_us <= 0
                                    ? first_byte_us - sent_us
                                    : connected_us - resolved_us;
  return std::chrono::microseconds(round_trip);
}

void Download::start_segments() {
  if (!destination_.has_partial()) destination_.create_partial();
  PartialFile& partial = destination_.partial();
  hashed_in_attempt_ = 0;
  {
    const std::lock_guard lock(checkpoints_mutex_);
    checkpoints_.clear();
  }
  char* url = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
  const std::size_t connections = std::min(env_.file_connections, MAX_CONNECTIONS_PER_SERVER);
  const std::uint64_t remaining = file_.file_size - attempt_base_;
  const std::uint64_t planned =
      (remaining + SegmentedTransfer::segment_size(remaining, connections) - 1) /
      SegmentedTransfer::segment_size(remaining, connections);
  // The file's own ranges, and as many again for splits, beside the requests any download
  // may spend on breaks.
  request_allowance_ += static_cast<std::size_t>(2 * planned);
  const std::size_t spent = requests_before_ + 1;
  SegmentedTransfer::Plan plan{url,
                               file_.file_size,
                               attempt_base_,
                               validator_,
                               validator_is_etag_,
                               connections,
                               request_allowance_ > spent ? request_allowance_ - spent : 0};
  plan.probe = static_cast<std::int64_t>(env_.segmented_probe_round_trips) *
               std::max(round_trip(), std::chrono::microseconds(std::chrono::milliseconds(1)));
  segments_.emplace(
      env_, std::move(plan),
      SegmentedTransfer::Stages{
          [&partial](const char* data, std::size_t size, std::uint64_t offset) {
            partial.write_at(data, size, offset);
            partial.start_writeback(offset, size);
          },
          [this](const char* data, std::size_t size) {
            sha_->update(data, size);
            hashed_in_attempt_ += size;
            if (env_.flush_interval == 0) return;
            const std::lock_guard lock(checkpoints_mutex_);
            checkpoints_.push_back({attempt_base_ + hashed_in_attempt_, sha_->hex_so_far()});
          },
          // The bar shows what is on the disk; one event per block of the prefix.
          [this](std::uint64_t, std::uint64_t on_disk) {
            env_.events->put(transfer_progress(on_disk, file_.file_size));
          },
          [this, &partial](std::uint64_t prefix) {
            partial.sync_data();
            note_flushed(prefix);
            observe(FileStep::flushed_during);
          },
          env_.flush_interval});
  segments_->start();
}

// After the first connection of a segmented attempt: it broke off, or its range is in; the
// worker's thread goes on as one of the connections until the file is in.
Download::Attempt Download::segmented_outcome(const CurlTransfer& transfer, CURLcode code,
                                              const std::string& scheme) {
  if (failure_) {
    segments_.reset();
    std::rethrow_exception(failure_);
  }
  bool broke = false;
  TransferFailure failure;
  std::string details;
  if (!first_range_in_ && code != CURLE_OK) {
    const long status = transfer.status();
    if (!is_resumable(code) || (status != 0 && !is_success(status)) ||
        transfer.guard().headers_overflowed()) {
      segments_.reset();
      throw UserFacingError(
          transfer_failure_message(CurlCall::file, failure_of(transfer, code, scheme)),
          transfer.details(code));
    }
    broke = true;
    failure = transfer.failure(code);
    details = transfer.details(code);
  }
  SegmentedTransfer::Outcome result{};
  try {
    result = segments_->run(broke, failure, details);
  } catch (...) {
    segments_.reset();
    throw;
  }
  received_ = attempt_base_ + segments_->prefix();
  extra_requests_ = segments_->requests();
  last_details_ = segments_->last_details();
  last_failure_ = segments_->last_failure();
  segments_.reset();
  switch (result) {
    case SegmentedTransfer::Outcome::complete:
      return Attempt::complete;
    case SegmentedTransfer::Outcome::changed:
      may_split_ = false;
      return Attempt::changed;
    case SegmentedTransfer::Outcome::exhausted:
      break;
  }
  return Attempt::exhausted;
}

Download::Attempt Download::attempt() {
  CurlUrl url = parse_url(file_.download_url);
  if (!url) throw UserFacingError(MSG_FILE_URL_MALFORMED);
  const std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") throw UserFacingError(MSG_FILE_SCHEME);

  CurlTransfer transfer(url.get(), {env_.file_timeout, {}, FILE_MIN_BYTES_PER_STALL_LIMIT},
                        env_.hooks.ca_file, env_.hooks.system_proxy);
  CurlSlist headers;
  set_up_request(transfer, headers);

  arrived_ = 0;
  changed_ = false;
  first_range_in_ = false;
  extra_requests_ = 0;
  refused_ = false;
  retry_after_ = std::chrono::milliseconds(0);
  pipeline_.reset();
  segments_.reset();
  transfer_ = &transfer;
  const CURLcode code = transfer.perform();
  easy_ = nullptr;
  transfer_ = nullptr;
  if (segments_) return segmented_outcome(transfer, code, scheme);
  return outcome(transfer, code, scheme);
}

// The request of one attempt: the whole file, or the rest of it from the bytes received when
// the same version can be told. `headers` must outlive the transfer.
void Download::set_up_request(CurlTransfer& transfer, CurlSlist& headers) {
  easy_ = transfer.handle();
  // Going on from where the last attempt broke off needs something that tells the same
  // file from another: the first answer's validator, or at least the digest at the end;
  // and a body that was not encoded.
  range_from_ =
      received_ > 0 && !encoded_ && (!validator_.empty() || !file_.sha256.empty()) ? received_ : 0;
  if (range_from_ > 0) {
    append_header(headers, "Range: bytes=" + decimal(range_from_) + "-");
    if (!validator_.empty()) append_header(headers, "If-Range: " + validator_);
  }
  set_up_file_request(transfer, headers.get(), &Download::on_body, this);
}

// After the transfer of one attempt: its bytes written and hashed, then whether it completed,
// broke off in a way that a pause may mend, or failed.
Download::Attempt Download::outcome(const CurlTransfer& transfer, CURLcode code,
                                    const std::string& scheme) {
  const long status = transfer.status();
  if (failure_) std::rethrow_exception(failure_);
  if (changed_) return Attempt::changed;
  // A range that came encoded fails in the decoder before on_body sees it.
  if (code == CURLE_BAD_CONTENT_ENCODING && range_from_ > 0 && status == 206 && !pipeline_)
    return Attempt::changed;
  if (pipeline_ && pipeline_->failed()) {
    pipeline_->stop();
    pipeline_->rethrow_failure();
  }
  // What arrived is written and hashed before anything else is decided.
  if (pipeline_) {
    pipeline_->finish();
    received_ = attempt_base_ + pipeline_->reported_bytes();
  }
  if (too_long_) throw UserFacingError(MSG_BROKEN_OFF);
  // An answer refused for its status before its body: the transfer went as it should, and
  // nothing failed on the disk whatever libcurl says of the write it was refused.
  if (refused_ && code == CURLE_WRITE_ERROR && status != 0 && !is_success(status)) code = CURLE_OK;
  // Once bytes are kept, a gateway's "try again" is a break of the network like any other:
  // the backend behind it is restarting. Before, the download steps' refusal stands.
  if (is_try_again(status) && !pipeline_ && destination_.has_partial() &&
      (code == CURLE_OK || is_resumable(code)) && !transfer.guard().headers_overflowed()) {
    last_details_ = transfer.details(code);
    last_failure_ = failure_of(transfer, code, scheme);
    retry_after_ = retry_after(transfer.handle(), env_.file_timeout);
    return Attempt::broken;
  }
  if (code != CURLE_OK) {
    // Once the partial file exists, a broken connection costs a pause, not the download.
    const bool accepted = status == 0 || is_success(status);
    if (destination_.has_partial() && accepted && is_resumable(code) &&
        !transfer.guard().headers_overflowed()) {
      last_details_ = transfer.details(code);
      last_failure_ = transfer.failure(code);
      return Attempt::broken;
    }
    std::string details = transfer.details(code);
    if (code == CURLE_BAD_CONTENT_ENCODING)
      details += "; Content-Encoding: " + response_header(transfer.handle(), "Content-Encoding");
    throw UserFacingError(
        transfer_failure_message(CurlCall::file, failure_of(transfer, code, scheme)), details);
  }
  if (status != 0 && !is_success(status))
    throw UserFacingError(
        transfer_failure_message(CurlCall::file, failure_of(transfer, code, scheme)),
        transfer.details(code));
  return Attempt::complete;
}

// What this download adds to the transfer's own account of a failure.
TransferFailure Download::failure_of(const CurlTransfer& transfer, CURLcode code,
                                     const std::string& scheme) const {
  TransferFailure failure = transfer.failure(code);
  failure.bytes_kept = destination_.has_partial();
  failure.to_plain_http = code == CURLE_UNSUPPORTED_PROTOCOL && scheme == "https" &&
                          ascii_lower(last_location(transfer.handle()).substr(0, 7)) == "http://";
  return failure;
}

// Flusher thread: the first `bytes` of the file are on the disk; the destination learns it
// with their digest, which the hasher noted when it passed that byte.
void Download::note_flushed(std::uint64_t bytes) {
  std::string sha256;
  {
    const std::lock_guard lock(checkpoints_mutex_);
    while (!checkpoints_.empty() && checkpoints_.front().bytes < bytes) checkpoints_.pop_front();
    if (checkpoints_.empty() || checkpoints_.front().bytes != bytes) return;
    sha256 = std::move(checkpoints_.front().sha256);
    checkpoints_.pop_front();
  }
  destination_.flushed(bytes, sha256);
}

void Download::observe(FileStep step) const {
  if (env_.hooks.observe_file) env_.hooks.observe_file(step);
}

}  // namespace lumikon
