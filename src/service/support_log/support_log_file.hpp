#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace lumikon {

// Appends `line` to the log `file`, creating it and its missing folders for the user alone;
// first moves the file to "<file>.1" (replacing the older one) when a non-empty file would
// pass `cap` bytes with the line. Only a regular file is written: anything else in its place
// is left alone, and nothing here may block. Gives up silently. The caller serializes calls
// (support_log_posix.cpp, support_log_win32.cpp).
void append_to_log_file(const std::filesystem::path& file, std::string_view line,
                        std::uintmax_t cap) noexcept;

// The log's place under `home`: Linux ~/.local/state/lumikon-downloader/downloads.log,
// macOS ~/Library/Logs/LumikonDownloader/downloads.log, Windows
// %LOCALAPPDATA%\LumikonDownloader\downloads.log (support_log_linux.cpp, support_log_mac.cpp,
// support_log_win32.cpp).
std::filesystem::path support_log_in(const std::filesystem::path& home);
// The same for the user: on Linux under XDG_STATE_HOME when it is absolute, on Windows
// under the LocalAppData known folder. Throws UserFacingError without a home.
std::filesystem::path user_support_log_file();

}  // namespace lumikon
