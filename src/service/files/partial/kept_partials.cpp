#include "service/files/partial/kept_partials.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "service/digest/sha256.hpp"
#include "service/files/naming.hpp"
#include "service/files/partial/partial_file.hpp"
#include "service/files/partial/state_file.hpp"
#include "service/limits.hpp"
#include "service/support_log/support_log.hpp"
#include "service/user_home.hpp"

namespace lumikon {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view RECORD_SUFFIX = ".json";
constexpr std::string_view FRESH_SUFFIX = ".json.new";

std::string utf8_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool ends_with(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

fs::path kept_partials_folder(const ServiceEnvironment& env) {
#ifdef __APPLE__
  // State, not a log: macOS keeps an application's state in Application Support, in a folder
  // named by its bundle identifier (LUMIKON_BUNDLE_ID).
  if (env.support_log.empty()) {
    const fs::path home = env.home_dir.empty() ? user_home_dir() : env.home_dir;
    return home / "Library" / "Application Support" / "ru.torvelin.lumikon-downloader" / "partials";
  }
#endif
  return support_log_file(env).parent_path() / "partials";
}

fs::path record_file(const fs::path& folder, const fs::path& partial) {
  // One record per partial file, named so that the name tells nothing of the file.
  const std::string path = utf8_text(partial);
  Sha256 sha;
  sha.update(path.data(), path.size());
  return folder / (sha.hex().substr(0, 32) + std::string(RECORD_SUFFIX));
}

std::string record_text(const PartialRecord& r) {
  const nlohmann::ordered_json json = {{"partial", utf8_text(r.partial)},
                                       {"identity", r.identity},
                                       {"file_name", r.file_name},
                                       {"file_size", r.file_size},
                                       {"sha256", r.sha256},
                                       {"validator", r.validator},
                                       {"validator_is_etag", r.validator_is_etag},
                                       {"flushed", r.flushed},
                                       {"flushed_sha256", r.flushed_sha256}};
  // Text that is not UTF-8 (a path the system took as bytes) cannot be stored: throws.
  return json.dump();
}

std::optional<PartialRecord> parse_record(const std::string& text) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  const auto text_of = [&](const char* name) -> std::optional<std::string> {
    const auto it = json.find(name);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto count_of = [&](const char* name) -> std::optional<std::uint64_t> {
    const auto it = json.find(name);
    if (it == json.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  const auto partial = text_of("partial");
  const auto identity = text_of("identity");
  const auto file_name = text_of("file_name");
  const auto file_size = count_of("file_size");
  const auto sha256 = text_of("sha256");
  const auto validator = text_of("validator");
  const auto is_etag = json.find("validator_is_etag");
  const auto flushed = count_of("flushed");
  const auto flushed_sha256 = text_of("flushed_sha256");
  if (!partial || partial->empty() || !identity || !file_name || !file_size || !sha256 ||
      !validator || is_etag == json.end() || !is_etag->is_boolean() || !flushed ||
      !flushed_sha256 || *flushed > *file_size)
    return std::nullopt;
  PartialRecord r;
  r.partial = utf8_path(*partial);
  r.identity = *identity;
  r.file_name = *file_name;
  r.file_size = *file_size;
  r.sha256 = *sha256;
  r.validator = *validator;
  r.validator_is_etag = is_etag->get<bool>();
  r.flushed = *flushed;
  r.flushed_sha256 = *flushed_sha256;
  return r;
}

bool save_record_file(const fs::path& folder, const PartialRecord& record) noexcept {
  try {
    return replace_state_file(record_file(folder, record.partial), record_text(record));
  } catch (...) {
    return false;
  }
}

void forget_record_file(const fs::path& folder, const fs::path& partial) noexcept {
  try {
    std::error_code ignored;
    fs::remove(record_file(folder, partial), ignored);
  } catch (...) {
    // A record left behind is removed with age.
  }
}

std::vector<StoredRecord> stored_records(const fs::path& folder) {
  std::vector<StoredRecord> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (found.size() == MAX_KEPT_RECORDS) break;
    const fs::path& file = it->path();
    if (!ends_with(utf8_text(file.filename()), RECORD_SUFFIX)) continue;
    std::error_code status_error;
    if (!fs::is_regular_file(fs::symlink_status(file, status_error))) continue;
    StoredRecord stored{file, std::nullopt, fs::last_write_time(file, status_error)};
    if (status_error) continue;
    if (const auto text = read_small_regular_file(file, MAX_RECORD_BYTES))
      stored.record = parse_record(*text);
    found.push_back(std::move(stored));
  }
  return found;
}

bool names_partial_in(const PartialRecord& record, const fs::path& downloads) {
  const fs::path::string_type& native = record.partial.native();
  if (downloads.empty() || !record.partial.is_absolute() ||
      native.find(fs::path::value_type()) != fs::path::string_type::npos)
    return false;
  const std::string name = utf8_text(record.partial.filename());
  if (name.size() <= PART_SUFFIX.size() || !ends_with(name, PART_SUFFIX)) return false;
  // The partial file of the very file the record is of, under a name a download of it gives:
  // a record naming "Report.pdf.part" for "Setup.zip" would otherwise aim at another file.
  if (!destination_name_matching(
          record.file_name, std::string_view(name).substr(0, name.size() - PART_SUFFIX.size())))
    return false;
  // Character for character: "..", doubled separators or another spelling of the folder are
  // not what a download writes.
  return native == (downloads / record.partial.filename()).native();
}

Removal remove_if_ours(const PartialRecord& record, const fs::path& downloads) noexcept {
  try {
    if (!names_partial_in(record, downloads)) return Removal::not_ours;
    bool in_use = false;
    // Dropped at once: a partial file never moved deletes itself, while its name still leads
    // to it.
    if (PartialFile::open_kept(record.partial, record.identity, &in_use)) return Removal::removed;
    return in_use ? Removal::in_use : Removal::not_ours;
  } catch (...) {
    // Left where it is: better debris than another's file gone.
    return Removal::not_ours;
  }
}

void forget_stale_partials(const fs::path& folder, const fs::path& downloads,
                           std::chrono::seconds max_age) noexcept {
  try {
    const auto now = fs::file_time_type::clock::now();
    for (const StoredRecord& stored : stored_records(folder)) {
      if (now - stored.written < max_age) continue;
      if (stored.record && remove_if_ours(*stored.record, downloads) == Removal::in_use) continue;
      std::error_code ignored;
      fs::remove(stored.file, ignored);
    }
    // What a crash left half-written beside the records.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code ignored;
      if (ends_with(utf8_text(it->path().filename()), FRESH_SUFFIX) &&
          now - fs::last_write_time(it->path(), ignored) >= max_age)
        fs::remove(it->path(), ignored);
    }
  } catch (...) {
    // Tried again at the next start.
  }
}

void forget_stale_partials(const ServiceEnvironment& env) noexcept {
  fs::path downloads;
  try {
    downloads = downloads_folder(env);
  } catch (...) {
    // Without a Downloads folder the stale records go and no file is touched.
  }
  try {
    forget_stale_partials(kept_partials_folder(env), downloads, KEPT_PARTIAL_MAX_AGE);
  } catch (...) {
    // Without a home folder there are no records.
  }
}

}  // namespace lumikon
