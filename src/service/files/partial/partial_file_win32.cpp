#include "service/files/partial/partial_file.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include <windows.h>

#include "common/unique_handle.hpp"
#include "service/files/file_errors.hpp"
#include "service/files/partial/file_identity.hpp"
#include "service/messages.hpp"

namespace lumikon {
namespace {

// Antivirus and the indexer hold a fresh file for a moment: the final move is tried this
// many times, waiting one step longer after each refusal (50 ms, 100 ms, ... 450 ms).
constexpr int MOVE_ATTEMPTS = 10;
constexpr std::chrono::milliseconds MOVE_BACKOFF_STEP{50};

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// Past MAX_PATH a Windows without the system-wide long-path switch reaches a file only by
// its extended-length name: "\\?\" before an absolute path with backslashes alone.
std::wstring system_path(const std::filesystem::path& path) {
  const std::wstring plain = path.wstring();
  if (plain.size() < MAX_PATH || !path.is_absolute() || plain.rfind(L"\\\\?\\", 0) == 0)
    return plain;
  const std::wstring full = path.lexically_normal().make_preferred().wstring();
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

}  // namespace

std::optional<PartialFile> PartialFile::create_new(const std::filesystem::path& path) {
  // CREATE_NEW fails on any existing entry, a link included; the path is wide throughout.
  // Shared with no one, so no other download can open it while it is ours; reading its
  // attributes tells the file's identity, and DELETE lets it be removed through this handle.
  HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE,
                         0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return std::nullopt;
    throw_file_error(FAILED_CREATE_FILE, {static_cast<int>(err), std::system_category()});
  }
  PartialFile file(path, h);
  file.identity_ = file.identity();
  return file;
}

std::optional<PartialFile> PartialFile::open_kept(const std::filesystem::path& path,
                                                  const std::string& identity, bool* in_use,
                                                  const Seam& before_lock) {
  if (in_use) *in_use = false;
  if (identity.empty()) return std::nullopt;
  // A link or a junction is opened as itself, so its identity never matches a file's. Without
  // sharing, as the download that created it holds it: while that one (or any other program)
  // has it open, this fails, and while this one has it, nothing else can write or rename it.
  WinHandle h(CreateFileW(system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                          nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) {
    if (in_use && GetLastError() == ERROR_SHARING_VIOLATION)
      *in_use = file_identity(path) == identity;
    return std::nullopt;
  }
  if (before_lock) before_lock();
  // A second name (a hard link) would make the bytes another file's.
  if (open_file_identity(reinterpret_cast<std::intptr_t>(h.get())) != identity ||
      open_file_links(reinterpret_cast<std::intptr_t>(h.get())) != 1)
    return std::nullopt;
  PartialFile file(path, h.release());
  file.identity_ = identity;
  return file;
}

std::string PartialFile::identity() const {
  return open_file_identity(reinterpret_cast<std::intptr_t>(handle_));
}

std::uint64_t PartialFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_, &size)) throw_file_error(FAILED_WRITE_FILE, last_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t PartialFile::read_at(char* data, std::size_t size, std::uint64_t offset) const {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const DWORD chunk = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_, data + done, chunk, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      throw_file_error(FAILED_WRITE_FILE, last_error());
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

void PartialFile::cut_to(std::uint64_t size) {
  if (this->size() <= size) return;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end))
    throw_file_error(FAILED_WRITE_FILE, last_error());
}

void PartialFile::reserve(std::uint64_t) {}

void PartialFile::write_at(const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    if (!WriteFile(handle_, data, chunk, &done, &at) || done == 0)
      throw_file_error(FAILED_WRITE_FILE, last_error());
    data += done;
    size -= done;
    offset += done;
  }
}

void PartialFile::start_writeback(std::uint64_t, std::uint64_t) noexcept {}

void PartialFile::sync_data() {
  const bool flushed = FlushFileBuffers(handle_) != 0;
  const std::error_code error = flushed ? injected_fault(false) : last_error();
  if (error) throw_file_error(FAILED_WRITE_FILE, error);
}

void PartialFile::sync_and_close() {
  const bool flushed = FlushFileBuffers(handle_) != 0;
  const std::error_code flush_error = flushed ? injected_fault(true) : last_error();
  open_ = false;
  if (!CloseHandle(handle_)) throw_file_error(FAILED_WRITE_FILE, last_error());
  if (flush_error) throw_file_error(FAILED_WRITE_FILE, flush_error);
}

bool PartialFile::move_to(const std::filesystem::path& target) {
  // No MOVEFILE_REPLACE_EXISTING: an entry that appeared meanwhile is never replaced.
  // Antivirus and the indexer hold fresh files for a moment, so retry briefly.
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(system_path(path_).c_str(), system_path(target).c_str(),
                    MOVEFILE_WRITE_THROUGH))
      break;
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
    if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || attempt == MOVE_ATTEMPTS)
      throw_file_error(FAILED_SAVE_FILE, {static_cast<int>(err), std::system_category()});
    std::this_thread::sleep_for(MOVE_BACKOFF_STEP * attempt);
  }
  owned_ = false;
  return true;
}

void PartialFile::close_quietly() noexcept {
  if (open_) CloseHandle(handle_);
  open_ = false;
}

namespace {

// Marks the file of `handle` (opened with DELETE access) for deletion as the handle closes:
// the file itself goes, whatever name leads to it now.
void delete_through(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

// Through the handle while it is open; once closed (a failed move), only through a handle
// opened again, unshared, on a file of the identity this one had.
void PartialFile::remove_if_still_named() noexcept {
  if (!owned_ || path_.empty()) return;
  if (open_) {
    delete_through(handle_);
    return;
  }
  if (identity_.empty()) return;
  const WinHandle h(CreateFileW(system_path(path_).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return;
  if (open_file_identity(reinterpret_cast<std::intptr_t>(h.get())) == identity_)
    delete_through(h.get());
}

PartialFile::~PartialFile() {
  remove_if_still_named();
  close_quietly();
}

}  // namespace lumikon
