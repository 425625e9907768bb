#pragma once

#include <filesystem>

#ifdef _WIN32
struct _GUID;
#endif

namespace lumikon {

// The user's own home directory (user_home_posix.cpp, user_home_win32.cpp); throws
// UserFacingError when the system names none.
std::filesystem::path user_home_dir();

#ifdef _WIN32
// The user's known folder `id` (a FOLDERID_), wherever the user has moved it. UTF-16 all the
// way: Cyrillic user names survive. Empty when the system names no such folder.
std::filesystem::path known_folder(const _GUID& id);
#endif

}  // namespace lumikon
