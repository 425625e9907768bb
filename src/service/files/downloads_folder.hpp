#pragma once

#include <filesystem>

namespace lumikon {

// The user's own Downloads folder: on Windows the known folder, wherever the user has moved
// it; elsewhere downloads_dir_in the home folder and the user's configuration folder.
// One file per system: downloads_folder_posix.cpp (Linux and other XDG desktops),
// downloads_folder_mac.cpp, downloads_folder_win32.cpp.
std::filesystem::path user_downloads_dir();

// The download folder in `home`: on Linux the one the desktop's user-dirs.dirs (in
// `config_dir`) names, when it exists (a Russian desktop names its own, in Russian); else, and on
// macOS and Windows, `home` joined with "Downloads".
std::filesystem::path downloads_dir_in(const std::filesystem::path& home,
                                       const std::filesystem::path& config_dir);

}  // namespace lumikon
