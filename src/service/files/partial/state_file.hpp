#pragma once

#include <filesystem>
#include <string_view>

namespace lumikon {

// Puts `text` in the file `file` beside the log, in place of what it held, creating it and
// its missing folders for the user alone: written under another name, flushed to the disk and
// renamed over it, so that a crash or a power cut leaves the old text or the new, never a
// mix. False when it could not (state_file_posix.cpp, state_file_win32.cpp).
bool replace_state_file(const std::filesystem::path& file, std::string_view text) noexcept;

}  // namespace lumikon
