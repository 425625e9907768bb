#pragma once

#include <filesystem>

namespace lumikon::test {

// A saved path with Cyrillic in it (given as UTF-8, whatever the system's code page), and as
// the dialog shows it: in the system's own notation.
inline const std::filesystem::path SAVED = u8"/home/анна/Downloads/Setup (2).zip";
#ifdef _WIN32
inline constexpr const char* SAVED_SHOWN = "\\home\\анна\\Downloads\\Setup (2).zip";
#else
inline constexpr const char* SAVED_SHOWN = "/home/анна/Downloads/Setup (2).zip";
#endif

}  // namespace lumikon::test
