#include "service/files/partial/file_identity.hpp"

#include <cstdio>

#include <windows.h>

#include "common/unique_handle.hpp"

namespace lumikon {
namespace {

// The volume's 64-bit serial number and the 128-bit file ID (FILE_ID_INFO): on NTFS the ID
// holds a sequence number that changes when its record goes to another file, and on ReFS
// the 64-bit index of GetFileInformationByHandle would be cut short. A link or a junction (a
// reparse point) is no file of ours, and neither is a folder; a system that cannot tell the
// ID gives no identity.
std::string identity_of(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  FILE_ID_INFO id{};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id))
    return {};
  if ((basic.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return {};
  char text[80];
  int at = std::snprintf(text, sizeof text,
                         "%016llx:", static_cast<unsigned long long>(id.VolumeSerialNumber));
  bool any = false;
  for (const BYTE b : id.FileId.Identifier) {
    at += std::snprintf(text + at, sizeof text - at, "%02x", static_cast<unsigned>(b));
    any = any || b != 0;
  }
  if (!any) return {};
  return text;
}

HANDLE open_attributes(const std::filesystem::path& path) {
  // The attributes alone, which no share mode denies; the reparse point itself is opened, never
  // its target.
  return CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::string file_identity(const std::filesystem::path& path) {
  const WinHandle handle(open_attributes(path));
  if (!handle) return {};
  return identity_of(handle.get());
}

std::string open_file_identity(std::intptr_t handle) {
  return identity_of(reinterpret_cast<HANDLE>(handle));
}

std::uint64_t open_file_links(std::intptr_t handle) {
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(handle), FileStandardInfo, &standard,
                                    sizeof standard))
    return 0;
  return standard.NumberOfLinks;
}

bool names_open_file(const std::filesystem::path& path, std::intptr_t handle) {
  const std::string open = open_file_identity(handle);
  return !open.empty() && file_identity(path) == open;
}

}  // namespace lumikon
