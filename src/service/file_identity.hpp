#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumikon {

// Which file an entry is, beyond its name, so that a file met again under a name we used can
// be told from another put there since: "<device>:<inode>" on POSIX systems, the volume's
// serial number and the file ID on Windows (file_identity_posix.cpp, file_identity_win32.cpp).

// Of the regular file at `path`, the entry itself (a symbolic link or a junction is never
// followed); empty for anything else, and when it cannot be examined.
std::string file_identity(const std::filesystem::path& path);

// Of an open file: its descriptor on POSIX systems, its HANDLE on Windows. Empty when the
// system cannot say.
std::string open_file_identity(std::intptr_t handle);

}  // namespace lumikon
