#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumikon {

// Which file an entry is, beyond its name, so that a file met again under a name we used can
// be told from another put there since, even one that was given the same inode:
// "<device>:<inode>:<birth time>" on POSIX systems, the volume's serial number and the
// 128-bit file ID on Windows (file_identity_posix.cpp, file_identity_win32.cpp). Where the
// file system cannot tell one of these, the identity is empty: such a file is never ours.

// Of the regular file at `path`, the entry itself (a symbolic link or a junction is never
// followed); empty for anything else, and when it cannot be examined.
std::string file_identity(const std::filesystem::path& path);

// Of an open file: its descriptor on POSIX systems, its HANDLE on Windows. Empty when the
// system cannot say.
std::string open_file_identity(std::intptr_t handle);

// How many names (hard links) the open file `handle` has; 0 when the system cannot say. A
// partial file of ours has one: a second would be another file's name for the same bytes.
std::uint64_t open_file_links(std::intptr_t handle);

// Whether the entry at `path` (never followed) is the open file `handle` right now.
// While the file is open its inode or file ID cannot go to another file, so this needs no
// birth time and holds where the file system keeps none.
bool names_open_file(const std::filesystem::path& path, std::intptr_t handle);

}  // namespace lumikon
