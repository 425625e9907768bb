#include <fstream>
#include <system_error>

#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

#include "service/support_log/support_log_file.hpp"
#include "service/user_home.hpp"

namespace lumikon {

// The folder under LocalAppData inherits its access from there: the user's own. Named pipes
// live apart from the file system's folders, so no FIFO can stand in the log's place.
void append_to_log_file(const std::filesystem::path& file, std::string_view line,
                        std::uintmax_t cap) noexcept {
  try {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (std::filesystem::exists(file, ec) && !std::filesystem::is_regular_file(file, ec)) return;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (!ec && size > 0 && size + line.size() > cap) {
      std::filesystem::path old = file;
      old += ".1";
      // Windows renames onto no existing file.
      std::filesystem::remove(old, ec);
      std::filesystem::rename(file, old, ec);
    }
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  } catch (...) {
    // No log rather than no download.
  }
}

std::filesystem::path support_log_in(const std::filesystem::path& home) {
  return home / "AppData" / "Local" / "LumikonDownloader" / "downloads.log";
}

std::filesystem::path user_support_log_file() {
  const std::filesystem::path local = known_folder(FOLDERID_LocalAppData);
  return local.empty() ? support_log_in(user_home_dir())
                       : local / "LumikonDownloader" / "downloads.log";
}

}  // namespace lumikon
