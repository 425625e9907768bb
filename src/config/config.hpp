#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/texts.hpp"

namespace lumikon {

inline constexpr std::string_view APP_VERSION = "1.2.0";
// Set by a seller's build through the LUMIKON_API_URL and LUMIKON_TELEGRAM_URL CMake options.
extern const std::string_view DEFAULT_API_URL;
extern const std::string_view DEFAULT_TELEGRAM_URL;

inline constexpr std::string_view CONFIG_FILE_NAME = "loader_config.json";

// The three deployment settings, trimmed; built once per run and read-only afterwards.
struct LoaderConfig {
  std::string API_URL{DEFAULT_API_URL};
  std::string TELEGRAM_URL{DEFAULT_TELEGRAM_URL};
  std::string FIXED_PLATFORM;

  friend bool operator==(const LoaderConfig&, const LoaderConfig&) = default;
};

enum class HostKind { windows, mac, other };

// The system this binary was built for.
HostKind host_kind();

// Path of the running executable, absolute, with symbolic links resolved.
std::filesystem::path executable_path();

// Directory the program is installed in. On macOS the walk stops at the first ".app"
// ancestor and yields the folder that holds the bundle.
std::filesystem::path program_dir_for(const std::filesystem::path& executable, HostKind host);
std::filesystem::path program_dir();

// Directory that holds the resources packaged with the application:
//   macOS bundle:      <X.app>/Contents/Resources
//   installed Linux:   <prefix>/share/lumikon-downloader when the executable is in <prefix>/bin
//   anything else:     the executable's own directory (Windows, the build tree, a tarball)
std::filesystem::path resource_dir_for(const std::filesystem::path& executable, HostKind host);
std::filesystem::path resource_dir();

// The contents of the regular file at `path` when it holds at most `max_bytes`; nothing for
// anything else. A FIFO or a device must not block the program, so the file is opened
// without blocking and checked before it is read.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path,
                                                   std::uintmax_t max_bytes);

// Reads the first candidate that holds a JSON text; the defaults fill every gap.
// Never fails and never reports anything.
LoaderConfig load_config_from(const std::vector<std::filesystem::path>& candidates);
LoaderConfig load_config();

std::string detected_platform_for(HostKind host);
std::string detected_platform();

// "windows" or "mac" after trimming and lower-casing; otherwise the empty text.
std::string normalized_platform(std::string_view value);

}  // namespace lumikon
