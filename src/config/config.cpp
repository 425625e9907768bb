#include "config/config.hpp"

#include <cstdio>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "config/host.hpp"
#include "config/utf8.hpp"

namespace lumikon {

const std::string_view DEFAULT_API_URL = LUMIKON_DEFAULT_API_URL;
const std::string_view DEFAULT_TELEGRAM_URL = LUMIKON_DEFAULT_TELEGRAM_URL;

namespace fs = std::filesystem;

namespace {

// A real configuration file is a few hundred bytes; anything this large is not one.
constexpr std::uintmax_t MAX_CONFIG_BYTES = 1 << 20;

// Text form of a member value: strings as they are, numbers and booleans as JSON writes
// them, null and containers as the empty text (a nested value is no setting).
std::string member_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::boolean:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return value.dump();
    default:
      return {};
  }
}

std::string setting(const nlohmann::json& document, const char* key, std::string_view fallback) {
  if (document.is_object()) {
    const auto it = document.find(key);
    if (it != document.end()) return trim_unicode(member_text(*it));
  }
  return trim_unicode(fallback);
}

bool has_app_extension(const fs::path& dir) {
  return ascii_lower(dir.extension().string()) == ".app";
}

std::optional<fs::path> enclosing_bundle(const fs::path& executable) {
  for (fs::path dir = executable.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
    if (has_app_extension(dir.filename())) return dir;
  }
  return std::nullopt;
}

}  // namespace

fs::path executable_path() {
  const fs::path raw = reported_executable_path();
  if (raw.empty()) return {};
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(raw, ec);
  return ec ? fs::absolute(raw, ec) : resolved;
}

fs::path program_dir_for(const fs::path& executable, HostKind host) {
  if (host == HostKind::mac) {
    if (const auto bundle = enclosing_bundle(executable)) return bundle->parent_path();
  }
  return executable.parent_path();
}

fs::path program_dir() { return program_dir_for(executable_path(), host_kind()); }

fs::path resource_dir_for(const fs::path& executable, HostKind host) {
  const fs::path exe_dir = executable.parent_path();
  if (host == HostKind::mac) {
    if (const auto bundle = enclosing_bundle(executable)) return *bundle / "Contents" / "Resources";
  }
  if (host == HostKind::other && exe_dir.filename() == "bin") {
    const fs::path shared = exe_dir.parent_path() / "share" / "lumikon-downloader";
    std::error_code ec;
    if (fs::is_directory(shared, ec)) return shared;
  }
  return exe_dir;
}

fs::path resource_dir() { return resource_dir_for(executable_path(), host_kind()); }

LoaderConfig load_config_from(const std::vector<fs::path>& candidates) {
  nlohmann::json document;  // null: no candidate parsed, every setting takes its default
  for (const auto& candidate : candidates) {
    const auto bytes = read_small_regular_file(candidate, MAX_CONFIG_BYTES);
    if (!bytes || !is_valid_utf8(*bytes)) continue;
    // The JSON reader would quietly skip a byte-order mark; such a file counts as broken.
    if (bytes->rfind("\xEF\xBB\xBF", 0) == 0) continue;
    auto parsed = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false,
                                        /*ignore_comments=*/false);
    if (parsed.is_discarded()) continue;
    document = std::move(parsed);
    break;
  }
  LoaderConfig config;
  config.API_URL = setting(document, "API_URL", DEFAULT_API_URL);
  config.TELEGRAM_URL = setting(document, "TELEGRAM_URL", DEFAULT_TELEGRAM_URL);
  config.FIXED_PLATFORM = setting(document, "FIXED_PLATFORM", "");
  return config;
}

LoaderConfig load_config() {
  const fs::path name{std::string(CONFIG_FILE_NAME)};
  return load_config_from({program_dir() / name, resource_dir() / name});
}

std::string detected_platform_for(HostKind host) {
  return host == HostKind::mac ? "mac" : "windows";
}

std::string detected_platform() { return detected_platform_for(host_kind()); }

std::string normalized_platform(std::string_view value) {
  std::string v = ascii_lower(trim_unicode(value));
  return (v == "mac" || v == "windows") ? v : std::string{};
}

}  // namespace lumikon
