// The Windows side of the configuration's system calls.
#include <windows.h>

#include <string>

#include "common/unique_handle.hpp"
#include "config/config.hpp"
#include "config/host.hpp"

namespace lumikon {

namespace fs = std::filesystem;

HostKind host_kind() { return HostKind::windows; }

std::string native_path_text(fs::path path) {
  const std::u8string utf8 = path.make_preferred().u8string();
  return std::string(utf8.begin(), utf8.end());
}

fs::path reported_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return fs::path(buffer);
}

std::optional<std::string> read_small_regular_file(const fs::path& path, std::uintmax_t max_bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ec) return std::nullopt;
  const WinHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  const HANDLE h = file.get();
  std::optional<std::string> result;
  LARGE_INTEGER size{};
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size) &&
      static_cast<std::uintmax_t>(size.QuadPart) <= max_bytes) {
    std::string data(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (data.empty() || (ReadFile(h, data.data(), static_cast<DWORD>(data.size()), &got, nullptr) &&
                         got == data.size())) {
      result = std::move(data);
    }
  }
  return result;
}

}  // namespace lumikon
