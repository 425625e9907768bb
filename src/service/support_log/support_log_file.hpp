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

// Puts `text` in the file `file` beside the log, in place of what it held, creating it and
// its missing folders for the user alone: written under another name, flushed to the disk and
// renamed over it, so that a crash or a power cut leaves the old text or the new, never a
// mix. False when it could not.
bool replace_state_file(const std::filesystem::path& file, std::string_view text) noexcept;

}  // namespace lumikon
