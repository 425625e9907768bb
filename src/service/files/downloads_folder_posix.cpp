#include <cstdlib>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "service/files/downloads_folder.hpp"
#include "service/files/xdg_dirs.hpp"
#include "service/user_home.hpp"

namespace lumikon {
namespace {

// A real user-dirs.dirs is well under a kilobyte.
constexpr std::uintmax_t MAX_USER_DIRS_BYTES = 64 * 1024;

}  // namespace

std::filesystem::path downloads_dir_in(const std::filesystem::path& home,
                                       const std::filesystem::path& config_dir) {
  // A FIFO or a device in its place must not hold the download.
  const std::optional<std::string> text =
      read_small_regular_file(config_dir / "user-dirs.dirs", MAX_USER_DIRS_BYTES);
  if (const auto dir = text ? xdg_download_dir(*text, home) : std::nullopt) {
    std::error_code ec;
    if (std::filesystem::is_directory(*dir, ec)) return *dir;
  }
  return home / "Downloads";
}

std::filesystem::path user_downloads_dir() {
  const std::filesystem::path home = user_home_dir();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return downloads_dir_in(
      home, config && config[0] == '/' ? std::filesystem::path(config) : home / ".config");
}

}  // namespace lumikon
