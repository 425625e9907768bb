#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumikon {

// The download folder that a freedesktop user-dirs.dirs file names (XDG_DOWNLOAD_DIR), with
// "$HOME" standing for `home`: "$HOME/<name>", always a folder inside home, or an absolute
// path. Nothing when the file names none, names it relatively, with a NUL, outside home
// through "$HOME/..", or names the home folder itself (which means "none").
std::optional<std::filesystem::path> xdg_download_dir(std::string_view user_dirs_file,
                                                      const std::filesystem::path& home);

}  // namespace lumikon
