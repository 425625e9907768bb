#include "service/support_log/support_log_file.hpp"
#include "service/user_home.hpp"

namespace lumikon {

std::filesystem::path support_log_in(const std::filesystem::path& home) {
  return home / "Library" / "Logs" / "LumikonDownloader" / "downloads.log";
}

std::filesystem::path user_support_log_file() { return support_log_in(user_home_dir()); }

}  // namespace lumikon
