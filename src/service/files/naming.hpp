#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "service/environment.hpp"

namespace lumikon {

// Whose file names: POSIX systems take any byte but "/" and NUL, in up to 255 bytes;
// Windows refuses more characters and device names, in up to 255 UTF-16 units.
enum class NameRules { posix, windows };
#ifdef _WIN32
inline constexpr NameRules HOST_NAME_RULES = NameRules::windows;
#else
inline constexpr NameRules HOST_NAME_RULES = NameRules::posix;
#endif

// The longest file name the file system holds, in the units of `rules`.
inline constexpr std::size_t MAX_NAME_UNITS = 255;
inline constexpr std::string_view PART_SUFFIX = ".part";
// The highest " (N)" tried for a name before the folder counts as full.
inline constexpr std::uint64_t MAX_NAME_COUNTER = 9999;

// A `file_name` from the service made safe to save and to show: its last path component;
// control characters and the invisible ones (is_hidden_control: the bidirectional controls
// that could make "Invoice<RLO>gpj.exe" read as a picture among them) become "_", as does any
// byte that is not UTF-8; under Windows rules also < > : " | ? *, trailing dots and spaces go,
// and a device name (CON, NUL, COM1, CONIN$, ...) gets a "_"; empty becomes the fallback name;
// too long a name is shortened on a character boundary, keeping its extension, so that with
// ".part" it fits. The caller refuses a NUL first.
std::string safe_file_name(std::string_view file_name, NameRules rules = HOST_NAME_RULES);

// Builds a path from UTF-8 text (wide on Windows, never through the narrow code page).
std::filesystem::path utf8_path(std::string_view text);

// A path in `folder` for safe_file_name(`file_name`) at which neither the file nor its
// ".part" file exists: "Setup.zip", then "Setup (2).zip", ... up to MAX_NAME_COUNTER, each
// short enough to fit; UserFacingError when all are taken. A name with an embedded NUL is
// refused with UserFacingError, never cut short.
std::filesystem::path unique_destination(const std::filesystem::path& folder,
                                         std::string_view file_name);

// The name of `name`'s form that unique_destination could give for `file_name` (its safe name,
// or that name's " (N)" form for an N it tries), built from `file_name`; nothing when `name` is
// no such name. A record of a partial file is trusted only for such a name, so that a forged
// or stale one cannot aim a download at another file.
std::optional<std::string> destination_name_matching(std::string_view file_name,
                                                     std::string_view name);

// env.home_dir's download folder (see downloads_dir_in); without one, the user's own.
std::filesystem::path downloads_folder(const ServiceEnvironment& env);

}  // namespace lumikon
