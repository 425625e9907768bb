/*
 * Writes a download under a temporary name and renames it when it is complete, once with Windows
 * calls and once with POSIX calls. create_new yields an object with an open handle, write_at fills
 * the file at explicit offsets, sync_and_close flushes and closes it, and move_to then gives it
 * the final name. The destructor acts on two flags: open_ means the handle must still be closed,
 * owned_ that the file must still be deleted. On POSIX direct_ tells whether writes bypass the
 * page cache. A taken name is an ordinary result; other failures that matter become
 * UserFacingError.
 */
#include "service/partial_file.hpp"

#include <cerrno>
#include <cstdint>
#include <charconv>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

#include "service/service_error.hpp"

namespace lumikon {
namespace {

// Call this straight after the call that failed: the next system call may overwrite the stored
// code.
std::error_code last_error() {
#ifdef _WIN32
  return {static_cast<int>(GetLastError()), std::system_category()};
#else
  return {errno, std::generic_category()};
#endif
}

// Being noreturn lets a function such as rename_no_replace end in this call without returning a
// value.
[[noreturn]] void fail(std::string_view action, std::error_code error) {
  throw UserFacingError(file_error_message(action, error));
}

constexpr std::string_view WRITE_FAILED = "Не удалось записать файл";

}  // namespace

// Comparing with std::errc goes through the error's category, so Windows codes and errno values
// can share these branches. A full disk during a write gives "Не удалось записать файл: на диске
// нет места".
std::string file_error_message(std::string_view action, std::error_code error) {
  std::string reason;
  if (error == std::errc::no_space_on_device) {
    reason = "на диске нет места";
#ifdef EDQUOT
  } else if (error.category() == std::generic_category() && error.value() == EDQUOT) {
    // std::errc has no value for an exceeded quota, so the raw number is compared, and only within
    // the generic category, where it is an errno value.
    reason = "на диске нет места";
#endif
  } else if (error == std::errc::file_too_large) {
    reason = "файл слишком велик для этого диска";
  } else if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    reason = "нет доступа";
  } else if (error == std::errc::read_only_file_system) {
    reason = "диск доступен только для чтения";
  } else if (error == std::errc::filename_too_long) {
    reason = "слишком длинное имя";
  } else if (error == std::errc::not_a_directory || error == std::errc::file_exists) {
    // create_new and move_to handle an existing entry themselves, so from them only a path that
    // runs through a plain file leads here.
    reason = "на месте папки находится файл";
  } else if (error == std::errc::io_error) {
    reason = "ошибка ввода-вывода";
  } else {
    // Room for any 32-bit int, at most 11 characters ("-2147483648"), so the conversion cannot run
    // out of space.
    char buf[16];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, error.value());
    reason = "системная ошибка " + std::string(buf, end);
  }
  return std::string(action) + ": " + reason;
}

#ifdef _WIN32

std::optional<PartialFile> PartialFile::create_new(const std::filesystem::path& path) {
  // CREATE_NEW fails on any existing entry, a link included; the path is wide throughout.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // A taken name comes back as empty so that the caller can try another one.
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return std::nullopt;
    fail("Не удалось создать файл", {static_cast<int>(err), std::system_category()});
  }
  return PartialFile(path, h);
}

// Nothing is set aside on Windows, so a full disk first shows in write_at.
void PartialFile::reserve(std::uint64_t) {}

void PartialFile::write_at(const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    // WriteFile takes a 32-bit count, so a larger buffer goes out in pieces of at most 1 GiB: 2.5
    // GiB takes at least three rounds.
    const DWORD chunk = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
    // The offset travels with each call, so threads do not depend on a shared file position. It is
    // split into two halves: 5 GiB is 0x140000000, giving OffsetHigh 1 and Offset 0x40000000.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    // A write that succeeds with 0 bytes counts as a failure, or the loop would not end.
    if (!WriteFile(handle_, data, chunk, &done, &at) || done == 0) fail(WRITE_FAILED, last_error());
    data += done;
    size -= done;
    offset += done;
  }
}

void PartialFile::start_writeback(std::uint64_t, std::uint64_t) noexcept {}

void PartialFile::sync_and_close() {
  const bool flushed = FlushFileBuffers(handle_) != 0;
  // Saved before CloseHandle, which may overwrite the code. The handle is closed even after a
  // failed flush.
  const std::error_code flush_error = flushed ? std::error_code() : last_error();
  open_ = false;
  if (!CloseHandle(handle_)) fail(WRITE_FAILED, last_error());
  if (!flushed) fail(WRITE_FAILED, flush_error);
}

// The file must be closed first: it was opened without sharing, so its own handle would block the
// rename.
bool PartialFile::move_to(const std::filesystem::path& target) {
  // No MOVEFILE_REPLACE_EXISTING: an entry that appeared meanwhile is never replaced.
  // Antivirus and the indexer hold fresh files for a moment, so retry briefly.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) break;
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
    // Ten tries in all, with waits of 50, 100, ... 450 ms between them, 2.25 seconds together.
    // Other errors fail at once.
    if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || attempt == 9)
      fail("Не удалось сохранить файл", {static_cast<int>(err), std::system_category()});
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * (attempt + 1)));
  }
  // path_ keeps the old name, so without this the destructor would delete whatever has that name
  // by then.
  owned_ = false;
  return true;
}

void PartialFile::close_quietly() noexcept {
  if (open_) CloseHandle(handle_);
  open_ = false;
}

PartialFile::~PartialFile() {
  // Close before deleting, because the unshared handle would make DeleteFileW fail.
  close_quietly();
  if (owned_ && !path_.empty()) DeleteFileW(path_.c_str());
}

#else

std::optional<PartialFile> PartialFile::create_new(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return std::nullopt;
    fail("Не удалось создать файл", last_error());
  }
  // From here the object owns both descriptor and file, so any early exit closes the one and
  // deletes the other.
  PartialFile file(path, fd);
#ifdef O_DIRECT
  // Set after the exclusive create: a file system that refuses O_DIRECT must not make the
  // create itself fail half-way. Without it, writes simply go through the page cache.
  const int flags = ::fcntl(fd, F_GETFL);
  file.direct_ = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
#endif
  return file;
}

void PartialFile::stop_direct() noexcept {
#ifdef O_DIRECT
  // The flag belongs to the open file, so it changes for every writer at once.
  if (!direct_.exchange(false)) return;
  const int flags = ::fcntl(handle_, F_GETFL);
  if (flags >= 0) ::fcntl(handle_, F_SETFL, flags & ~O_DIRECT);
#endif
}

void PartialFile::reserve(std::uint64_t size) {
#ifdef __linux__
  // fallocate rejects a length of 0, and a size beyond off_t would turn negative in the cast.
  if (size == 0 || size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return;
  // Not posix_fallocate: where the file system cannot reserve, it would write the whole
  // size in zeros first.
  if (::fallocate(handle_, 0, 0, static_cast<off_t>(size)) == 0) return;
  // Only errors that mean the file cannot fit are thrown; the rest just leave the space
  // unreserved. A successful call also sets the file to its full length, so the length says
  // nothing about how much has been written.
  if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) fail(WRITE_FAILED, last_error());
#else
  (void)size;
#endif
}

void PartialFile::write_at(const char* data, std::size_t size, std::uint64_t offset) {
  // Direct writes need length, offset and buffer address all in multiples of the alignment. A last
  // block of 10000 bytes leaves 1808 over, so the file switches to the cache for good.
  if (direct_ && (size % DIRECT_ALIGNMENT != 0 || offset % DIRECT_ALIGNMENT != 0 ||
                  reinterpret_cast<std::uintptr_t>(data) % DIRECT_ALIGNMENT != 0))
    stop_direct();  // the final, partial block
  while (size > 0) {
    const ssize_t done = ::pwrite(handle_, data, size, static_cast<off_t>(offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      // A short direct write can also leave an unaligned rest that ends up here. Once direct_ is
      // off, EINVAL is an ordinary failure, so this cannot repeat forever.
      if (errno == EINVAL && direct_) {  // stricter alignment than assumed: use the cache
        stop_direct();
        continue;
      }
      fail(WRITE_FAILED, last_error());
    }
    // No progress would loop forever, and errno is not set in this case, so a full disk is
    // reported.
    if (done == 0) fail(WRITE_FAILED, std::make_error_code(std::errc::no_space_on_device));
    data += done;
    size -= static_cast<std::size_t>(done);
    offset += static_cast<std::uint64_t>(done);
  }
}

void PartialFile::start_writeback(std::uint64_t offset, std::uint64_t length) noexcept {
#ifdef __linux__
  // Direct writes leave no dirty pages to push out. The call is only a head start, so its result
  // is ignored; sync_and_close does the flush that counts.
  if (!direct_)
    ::sync_file_range(handle_, static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

void PartialFile::sync_and_close() {
#ifdef __APPLE__
  // fsync on macOS leaves the data in the drive's cache.
  const bool synced = ::fcntl(handle_, F_FULLFSYNC) == 0 || ::fsync(handle_) == 0;
#else
  const bool synced = ::fsync(handle_) == 0;
#endif
  const std::error_code sync_error = synced ? std::error_code() : last_error();
  // Cleared before the close, so that the destructor does not close the descriptor a second time
  // when a throw follows.
  open_ = false;
  if (::close(handle_) != 0 && errno != EINTR) fail(WRITE_FAILED, last_error());
  if (!synced) fail(WRITE_FAILED, sync_error);
}

namespace {

enum class Move { done, taken, unsupported };

Move rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Move::done;
#elif defined(__APPLE__) && defined(RENAME_EXCL)
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return Move::done;
#else
  // With no exclusive rename to call, this sends the shared checks below to Move::unsupported.
  errno = ENOSYS;
#endif
  if (errno == EEXIST) return Move::taken;
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return Move::unsupported;
  fail("Не удалось сохранить файл", last_error());
}

}  // namespace

// On false the object still owns the file under its old name, so the caller can try another
// target.
bool PartialFile::move_to(const std::filesystem::path& target) {
  switch (rename_no_replace(path_, target)) {
    case Move::done: break;
    case Move::taken: return false;
    case Move::unsupported:
      // A file system without an exclusive rename: a hard link cannot replace an entry either.
      if (::link(path_.c_str(), target.c_str()) == 0) {
        ::unlink(path_.c_str());
        break;
      }
      // This errno comes from link, since a successful link has already left the switch.
      if (errno == EEXIST) return false;
      fail("Не удалось сохранить файл", last_error());
  }
  owned_ = false;
  // Make the new name durable too; a failure here loses nothing already written.
  const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A target without a folder part gives an empty path; the open then fails and this step is
  // skipped.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void PartialFile::close_quietly() noexcept {
  if (open_) ::close(handle_);
  open_ = false;
}

PartialFile::~PartialFile() {
  close_quietly();
  if (owned_ && !path_.empty()) ::unlink(path_.c_str());
}

#endif

PartialFile::PartialFile(PartialFile&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(other.handle_),
      open_(other.open_),
      owned_(other.owned_),
      direct_(other.direct_.load()) {
  other.open_ = false;
  other.owned_ = false;
}

}  // namespace lumikon
