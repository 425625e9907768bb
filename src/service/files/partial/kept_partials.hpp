#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service/environment.hpp"

namespace lumikon {

// What a download keeps about its partial file while it runs, in the user's application state
// folder (never in the Downloads folder), so that the next download of
// the same file can take the partial file over after a closed window, a crash or a power cut.
struct PartialRecord {
  std::filesystem::path partial;  // the partial file
  std::string identity;           // file_identity of the partial file when it was created
  std::string file_name;          // as the service gave it
  std::uint64_t file_size = 0;
  std::string sha256;     // as the service gave it, checked; empty when it gave none
  std::string validator;  // the strong ETag or Last-Modified of the first whole answer
  bool validator_is_etag = false;
  std::uint64_t flushed = 0;   // bytes known to be on the disk, from the start
  std::string flushed_sha256;  // SHA-256 of exactly those bytes
};

// The records' folder: "partials" beside the support log; on macOS, unless the environment
// names a log of its own, in ~/Library/Application Support/ru.torvelin.lumikon-downloader (the
// log is in ~/Library/Logs). Throws UserFacingError when the system names no home for it.
std::filesystem::path kept_partials_folder(const ServiceEnvironment& env);

// The record of the partial file `partial` in `folder`.
std::filesystem::path record_file(const std::filesystem::path& folder,
                                  const std::filesystem::path& partial);

// The record as it is stored (JSON), and back; nothing for a text that is not a whole record.
std::string record_text(const PartialRecord& record);
std::optional<PartialRecord> parse_record(const std::string& text);

// Stores `record` in place of the one before, durably (replace_state_file); false when it
// could not.
bool save_record_file(const std::filesystem::path& folder, const PartialRecord& record) noexcept;
// Removes the record of `partial`.
void forget_record_file(const std::filesystem::path& folder,
                        const std::filesystem::path& partial) noexcept;

struct StoredRecord {
  std::filesystem::path file;
  std::optional<PartialRecord> record;  // nothing when the file is no record
  std::filesystem::file_time_type written;
};
// The records in `folder` ("*.json" regular files), at most MAX_KEPT_RECORDS of them.
std::vector<StoredRecord> stored_records(const std::filesystem::path& folder);

// Whether `record` names a partial file that may be looked at at all: an absolute path,
// without NUL, of a ".part" directly inside `downloads`, exactly as a download writes it, under
// a name that a download of the record's file_name gives (destination_name_matching). A record
// naming anything else is discarded, and nothing it names is opened or removed.
bool names_partial_in(const PartialRecord& record, const std::filesystem::path& downloads);

enum class Removal { removed, in_use, not_ours };
// Removes the partial file `record` names when the record names one in `downloads` and it is
// still the file that was created there (same identity, not a link), through the file opened
// and checked; in_use when another download holds it, and then its record must stay too.
// Anything else under that name is left alone.
Removal remove_if_ours(const PartialRecord& record,
                       const std::filesystem::path& downloads) noexcept;

// Records written longer than `max_age` ago, and their partial files in `downloads` when still
// ours, are removed, together with what is no record in their place.
void forget_stale_partials(const std::filesystem::path& folder,
                           const std::filesystem::path& downloads,
                           std::chrono::seconds max_age) noexcept;
// The same in the environment's folders, with the age limit of limits.hpp; never throws.
void forget_stale_partials(const ServiceEnvironment& env) noexcept;

}  // namespace lumikon
