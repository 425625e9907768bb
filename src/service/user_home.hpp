#pragma once

#include <filesystem>

#ifdef _WIN32
struct _GUID;
#endif

namespace lumikon {

// The user's own home directory (user_home_posix.cpp, user_home_win32.cpp); throws
// UserFacingError when the system names none.
std::filesystem::path user_home_dir();

#ifndef _WIN32
// Creates the missing folders up to `folder`, each for the user alone (0700), where the log
// and the records of kept partial files go (user_home_posix.cpp).
void create_private_folders(const std::filesystem::path& folder);
#else
// The user's known folder `id` (a FOLDERID_), wherever the user has moved it. UTF-16 all the
// way: Cyrillic user names survive. Empty when the system names no such folder.
std::filesystem::path known_folder(const _GUID& id);
#endif

}  // namespace lumikon
