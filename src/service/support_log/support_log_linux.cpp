#include <cstdlib>

#include "service/support_log/support_log_file.hpp"
#include "service/user_home.hpp"

namespace lumikon {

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

}  // namespace lumikon
