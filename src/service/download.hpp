#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/worker_event.hpp"
#include "service/environment.hpp"

namespace lumikon {

inline constexpr std::size_t BLOCK_SIZE = 1048576;
inline constexpr std::string_view FILE_USER_AGENT = "LumikonDownloader/1.0";
inline constexpr std::string_view FALLBACK_FILE_NAME = "ЛУМИКОН.zip";

// A path in `folder` for `file_name` (UTF-8; only its final component counts) at which
// neither the file nor its ".part" file exists: "Setup.zip", then "Setup (2).zip", ...
// A name with an embedded NUL is refused with UserFacingError, never cut short.
std::filesystem::path unique_destination(const std::filesystem::path& folder, std::string_view file_name);

// "0 Б", "1023 Б", "1.0 КБ", "1.5 МБ", "2048.0 ГБ": exact rounding, ties to even, "." always.
std::string human_size(std::uint64_t size);

// The home directory (env.home_dir, else the user's own) joined with "Downloads".
std::filesystem::path downloads_folder(const ServiceEnvironment& env);

// `file_size` of a descriptor: a JSON integer or a text of decimal digits, 0 to INT64_MAX.
// Anything else throws UserFacingError with a Russian text naming the fault.
std::int64_t descriptor_file_size(const DownloadDescriptor& descriptor);

// Builds a path from UTF-8 text (wide on Windows, never through the narrow code page).
std::filesystem::path utf8_path(std::string_view text);

}  // namespace lumikon
