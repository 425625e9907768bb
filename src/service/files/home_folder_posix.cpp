#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include "config/config.hpp"
#include "service/files/naming.hpp"
#include "service/files/xdg_dirs.hpp"
#include "service/messages.hpp"
#include "service/service_error.hpp"
#include "service/support_log/support_log.hpp"

namespace lumikon {
namespace {

// A real user-dirs.dirs is well under a kilobyte.
constexpr std::uintmax_t MAX_USER_DIRS_BYTES = 64 * 1024;

}  // namespace

std::filesystem::path user_home_dir() {
  // A relative HOME would put the file wherever the program was started from.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> buf{};
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  throw UserFacingError(std::string(MSG_NO_HOME));
}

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

#ifdef __APPLE__
std::filesystem::path support_log_in(const std::filesystem::path& home) {
  return home / "Library" / "Logs" / "LumikonDownloader" / "downloads.log";
}

std::filesystem::path user_support_log_file() { return support_log_in(user_home_dir()); }
#else
std::filesystem::path support_log_in(const std::filesystem::path& home) {
  return home / ".local" / "state" / "lumikon-downloader" / "downloads.log";
}

std::filesystem::path user_support_log_file() {
  // A relative XDG_STATE_HOME is to be ignored, as the base directory rules say.
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/')
    return std::filesystem::path(state) / "lumikon-downloader" / "downloads.log";
  return support_log_in(user_home_dir());
}
#endif

}  // namespace lumikon
