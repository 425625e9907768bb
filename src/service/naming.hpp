#pragma once

#include <filesystem>
#include <string_view>

#include "service/environment.hpp"

namespace lumikon {

// Builds a path from UTF-8 text (wide on Windows, never through the narrow code page).
std::filesystem::path utf8_path(std::string_view text);

// A path in `folder` for `file_name` (UTF-8; only its final component counts) at which
// neither the file nor its ".part" file exists: "Setup.zip", then "Setup (2).zip", ...
// A name with an embedded NUL is refused with UserFacingError, never cut short.
std::filesystem::path unique_destination(const std::filesystem::path& folder, std::string_view file_name);

// The home directory (env.home_dir, else the user's own) joined with "Downloads".
std::filesystem::path downloads_folder(const ServiceEnvironment& env);

// The user's own home directory (home_folder_posix.cpp, home_folder_win32.cpp); throws
// UserFacingError when the system names none.
std::filesystem::path user_home_dir();

}  // namespace lumikon
