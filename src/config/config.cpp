#include "config/config.hpp"

#include <array>
#include <cstdio>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "config/utf8.hpp"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lumikon {

const std::string_view DEFAULT_API_URL = LUMIKON_DEFAULT_API_URL;
const std::string_view DEFAULT_TELEGRAM_URL = LUMIKON_DEFAULT_TELEGRAM_URL;

namespace fs = std::filesystem;

namespace {

// A real configuration file is a few hundred bytes; anything this large is not one.
constexpr std::uintmax_t MAX_CONFIG_BYTES = 1 << 20;

}  // namespace

std::optional<std::string> read_small_regular_file(const fs::path& path, std::uintmax_t max_bytes) {
#if defined(_WIN32)
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ec) return std::nullopt;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> result;
  LARGE_INTEGER size{};
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size) &&
      static_cast<std::uintmax_t>(size.QuadPart) <= max_bytes) {
    std::string data(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (data.empty() || (ReadFile(h, data.data(), static_cast<DWORD>(data.size()), &got, nullptr) &&
                         got == data.size())) {
      result = std::move(data);
    }
  }
  CloseHandle(h);
  return result;
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) <= max_bytes) {
    std::string data;
    std::array<char, 16384> buffer{};
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        ok = false;
        break;
      }
      data.append(buffer.data(), static_cast<std::size_t>(n));
      if (data.size() > max_bytes) {  // grew while being read
        ok = false;
        break;
      }
    }
    if (ok) result = std::move(data);
  }
  ::close(fd);
  return result;
#endif
}

namespace {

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

HostKind host_kind() {
#if defined(_WIN32)
  return HostKind::windows;
#elif defined(__APPLE__)
  return HostKind::mac;
#else
  return HostKind::other;
#endif
}

fs::path executable_path() {
  std::error_code ec;
#if defined(_WIN32)
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  fs::path raw(buffer);
#elif defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  fs::path raw(buffer);
#else
  fs::path raw = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
#endif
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
