#include "service/file_identity.hpp"

#include <cstdio>

#include <windows.h>

namespace lumikon {
namespace {

// The volume's serial number and the 64-bit file index: what GetFileInformationByHandle
// gives on every file system Windows writes to. A link or a junction (a reparse point) is no
// file of ours, and neither is a folder.
std::string identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return {};
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return {};
  char text[64];
  std::snprintf(text, sizeof text, "%08lx:%08lx%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  return text;
}

}  // namespace

std::string file_identity(const std::filesystem::path& path) {
  // The attributes alone, which no share mode denies; the reparse point itself is opened, never
  // its target.
  HANDLE handle =
      CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::string identity = identity_of(handle);
  CloseHandle(handle);
  return identity;
}

std::string open_file_identity(std::intptr_t handle) {
  return identity_of(reinterpret_cast<HANDLE>(handle));
}

}  // namespace lumikon
