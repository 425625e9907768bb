#include "service/files/partial/state_file.hpp"

#include <system_error>

#include <windows.h>

#include "common/unique_handle.hpp"

namespace lumikon {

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
