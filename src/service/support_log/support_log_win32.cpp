#include <fstream>
#include <system_error>

#include <windows.h>

#include "service/support_log/support_log_file.hpp"

#include "common/unique_handle.hpp"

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

bool replace_state_file(const std::filesystem::path& file, std::string_view text) noexcept {
  try {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::filesystem::path fresh = file;
    fresh += ".new";
    WinHandle out(CreateFileW(fresh.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return false;
    const HANDLE h = out.get();
    bool written = true;
    while (written && !text.empty()) {
      DWORD done = 0;
      written =
          WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) && done > 0;
      if (written) text.remove_prefix(done);
    }
    written = written && FlushFileBuffers(h);
    written = out.close() && written;
    if (!written || !MoveFileExW(fresh.wstring().c_str(), file.wstring().c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      DeleteFileW(fresh.wstring().c_str());
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace lumikon
