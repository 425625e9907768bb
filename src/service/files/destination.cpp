#include "service/files/destination.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/decimal.hpp"
#include "service/files/file_errors.hpp"
#include "service/files/naming.hpp"
#include "service/limits.hpp"
#include "service/messages.hpp"
#include "service/progress_text.hpp"
#include "service/service_error.hpp"
#include "service/support_log/support_log.hpp"

namespace lumikon {
namespace fs = std::filesystem;

namespace {

// Names taken by others between choosing and creating are chosen again, this many times.
constexpr int MAX_NAME_ATTEMPTS = 100;
// The kept prefix is read back in pieces of this size to be hashed again.
constexpr std::size_t PREFIX_READ_BYTES = 1024 * 1024;

// The digest of exactly the first `bytes` of `file`; nothing when the file ends sooner.
std::optional<Sha256> digest_of_prefix(const PartialFile& file, std::uint64_t bytes) {
  Sha256 digest;
  std::vector<char> buffer(PREFIX_READ_BYTES);
  for (std::uint64_t at = 0; at < bytes;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes - at));
    const std::size_t got = file.read_at(buffer.data(), want, at);
    if (got != want) return std::nullopt;
    digest.update(buffer.data(), got);
    at += got;
  }
  return digest;
}

// The partial file's name without ".part", as UTF-8; nothing when it has no such end.
std::optional<std::string> final_name_of(const fs::path& partial) {
  const std::u8string name = partial.filename().u8string();
  const std::u8string suffix(PART_SUFFIX.begin(), PART_SUFFIX.end());
  if (name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  return std::string(name.begin(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()));
}

}  // namespace

Destination::Destination(const ServiceEnvironment& env, const FileDescriptor& file)
    : env_(env), file_(file), folder_(downloads_folder(env)) {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) throw_file_error(FAILED_CREATE_FOLDER, ec);
  try {
    records_ = kept_partials_folder(env_);
  } catch (...) {
    // No place for records: nothing is kept across runs.
  }
  if (records_) {
    forget_stale_partials(*records_, folder_, KEPT_PARTIAL_MAX_AGE);
    take_over_kept_partial();
  }
  if (!partial_) path_ = unique_destination(folder_, file_.file_name);
}

Destination::~Destination() {
  if (!partial_) return;
  // The file first: a record whose file is gone is only forgotten, while a file without its
  // record would never be touched again.
  partial_.reset();
  forget_record();
}

// A record of this file (same name, size and digest; without a digest, a validator that the
// first answer must match) whose partial file is still the one created, still as long, and
// whose kept bytes still hash to the digest recorded is taken over, and the file saved under
// the name it was being written for. A record that names no partial file of this download in
// this Downloads folder (see destination_name_matching) is forgotten and nothing it names is
// touched; any other record of this name is forgotten, and its partial file removed when it is
// still ours. A partial file that another download holds is left alone with its record.
void Destination::take_over_kept_partial() {
  for (const StoredRecord& stored : stored_records(*records_)) {
    if (partial_) break;
    if (!stored.record || stored.record->file_name != file_.file_name) continue;
    const PartialRecord& record = *stored.record;
    std::error_code ignored;
    // Only this download's own partial file: the name it would write for the descriptor's
    // file_name, which is also the name the file is then saved under.
    const std::optional<std::string> final_name = final_name_of(record.partial);
    const std::optional<std::string> own_name =
        final_name ? destination_name_matching(file_.file_name, *final_name) : std::nullopt;
    if (!names_partial_in(record, folder_) || !own_name) {
      fs::remove(stored.file, ignored);
      continue;
    }
    const bool same_file = record.file_size == file_.file_size && record.sha256 == file_.sha256 &&
                           (!record.sha256.empty() || !record.validator.empty());
    if (!same_file) {
      if (remove_if_ours(record, folder_) != Removal::in_use) fs::remove(stored.file, ignored);
      continue;
    }
    // Not opened: gone, a link, another file under the name, or one in use; only the last is
    // still ours.
    bool in_use = false;
    std::optional<PartialFile> kept =
        PartialFile::open_kept(record.partial, record.identity, &in_use);
    if (in_use) {
      log_event(env_, "a kept partial file is in use by another download: starting a new one");
      continue;
    }
    std::optional<Sha256> digest;
    try {
      if (kept && kept->size() >= record.flushed) digest = digest_of_prefix(*kept, record.flushed);
    } catch (const UserFacingError&) {
      digest.reset();  // what cannot be read back cannot be trusted
    }
    if (kept && env_.hooks.observe_file) env_.hooks.observe_file(FileStep::kept_hashed);
    if (!digest || digest->hex_so_far() != record.flushed_sha256) {
      // An open file of ours that is shorter or changed is deleted as it closes, if its name
      // still leads to it.
      log_event(env_, "a kept partial file could not be continued: starting from the beginning");
      fs::remove(stored.file, ignored);
      continue;
    }
    // Bytes past the file's end, which no check of the transfer would see, go now.
    kept->cut_to(file_.file_size);
    partial_.emplace(std::move(*kept));
    path_ = folder_ / utf8_path(*own_name);
    if (env_.hooks.sync_fault)
      partial_->inject_sync_fault([fault = env_.hooks.sync_fault](bool closing) {
        return fault(closing ? FileStep::flushed_at_end : FileStep::flushed_during);
      });
    if (env_.hooks.reserve_space) partial_->reserve(file_.file_size);
    kept_.emplace(
        Kept{record.flushed, std::move(*digest), record.validator, record.validator_is_etag});
    const std::lock_guard lock(record_mutex_);
    record_ = record;
    recorded_ = true;
    log_event(env_, "continuing a kept partial file from byte " + decimal(record.flushed));
  }
}

void Destination::require_free_space() const {
  if (!env_.hooks.reserve_space) return;
  std::error_code ec;
  const std::uintmax_t available =
      env_.hooks.free_space ? env_.hooks.free_space(folder_) : fs::space(folder_, ec).available;
  // A kept partial file holds its part of the space already.
  const std::uint64_t held = partial_ ? std::min(partial_->size(), file_.file_size) : 0;
  const std::uint64_t needed = file_.file_size - held;
  if (!ec && available < needed) {
    // Support sees how far off the disk is: a few bytes, or the whole file.
    throw UserFacingError(
        file_error_message(FAILED_WRITE_FILE, std::make_error_code(std::errc::no_space_on_device)),
        "free space: needed " + decimal(needed) + " bytes (" + human_size(needed) + "), free " +
            decimal(available) + " bytes (" + human_size(available) + ")");
  }
}

std::optional<Destination::Kept> Destination::take_kept() {
  // Without a digest only the server can say that the kept bytes are of its version: the last
  // byte is left for it to send, so a kept file is never finished from the disk alone.
  if (kept_ && file_.sha256.empty() && file_.file_size > 0 && kept_->bytes >= file_.file_size) {
    std::optional<Sha256> digest = digest_of_prefix(*partial_, file_.file_size - 1);
    kept_->bytes = digest ? file_.file_size - 1 : 0;
    kept_->digest = digest ? std::move(*digest) : Sha256();
  }
  std::optional<Kept> kept = std::move(kept_);
  kept_.reset();
  return kept;
}

PartialFile& Destination::create_partial(bool reserve) {
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    fs::path part = path_;
    part += PART_SUFFIX;
    if (auto file = PartialFile::create_new(part)) {
      partial_.emplace(std::move(*file));
      if (env_.hooks.sync_fault)
        partial_->inject_sync_fault([fault = env_.hooks.sync_fault](bool closing) {
          return fault(closing ? FileStep::flushed_at_end : FileStep::flushed_during);
        });
      if (reserve && env_.hooks.reserve_space) partial_->reserve(file_.file_size);
      {
        const std::lock_guard lock(record_mutex_);
        record_.partial = partial_->path();
        record_.identity = partial_->identity();
        record_.file_name = file_.file_name;
        record_.file_size = file_.file_size;
        record_.sha256 = file_.sha256;
        record_.flushed = 0;
        record_.flushed_sha256 = Sha256().hex();
      }
      save_record();
      return *partial_;
    }
    // Taken since it was chosen (another download, another program): choose again.
    path_ = unique_destination(folder_, file_.file_name);
  }
  throw UserFacingError(MSG_NO_FREE_NAME);
}

void Destination::starting_whole_file(const std::string& validator, bool validator_is_etag) {
  {
    const std::lock_guard lock(record_mutex_);
    record_.validator = validator;
    record_.validator_is_etag = validator_is_etag;
    record_.flushed = 0;
    record_.flushed_sha256 = Sha256().hex();
  }
  if (partial_) save_record();
}

void Destination::flushed(std::uint64_t bytes, const std::string& sha256) {
  {
    const std::lock_guard lock(record_mutex_);
    record_.flushed = bytes;
    record_.flushed_sha256 = sha256;
  }
  save_record();
}

bool Destination::keep_for_next_try(std::uint64_t bytes, const std::string& sha256) {
  if (!partial_ || !records_) return false;
  {
    const std::lock_guard lock(record_mutex_);
    // A record that no later download could take over keeps nothing.
    if (record_.identity.empty() || (file_.sha256.empty() && record_.validator.empty()))
      return false;
  }
  try {
    // On the disk before the record says so.
    partial_->sync_data();
  } catch (const UserFacingError&) {
    return false;
  }
  flushed(bytes, sha256);
  {
    const std::lock_guard lock(record_mutex_);
    if (!recorded_) return false;
  }
  partial_->keep();
  partial_.reset();
  log_event(env_, "the partial file is kept for the next try, " + decimal(bytes) + " bytes");
  return true;
}

// Kept only for a partial file whose identity the system can tell: without it, a file met
// again under the name could not be known for ours.
void Destination::save_record() {
  const std::lock_guard lock(record_mutex_);
  if (!records_ || record_.identity.empty()) return;
  recorded_ = save_record_file(*records_, record_) || recorded_;
}

void Destination::forget_record() noexcept {
  const std::lock_guard lock(record_mutex_);
  if (records_ && recorded_) forget_record_file(*records_, record_.partial);
  recorded_ = false;
}

// An entry that appeared under the final name meanwhile is never replaced.
fs::path Destination::move_into_place() {
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    if (partial_->move_to(path_)) {
      forget_record();
      return path_;
    }
    path_ = unique_destination(folder_, file_.file_name);
  }
  throw UserFacingError(MSG_NO_FREE_NAME);
}

}  // namespace lumikon
