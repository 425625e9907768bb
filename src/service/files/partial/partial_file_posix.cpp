#include "service/files/partial/partial_file.hpp"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_handle.hpp"
#include "service/files/file_errors.hpp"
#include "service/files/partial/file_identity.hpp"
#include "service/messages.hpp"

namespace lumikon {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::optional<PartialFile> PartialFile::create_new(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return std::nullopt;
    throw_file_error(FAILED_CREATE_FILE, last_error());
  }
  PartialFile file(path, fd);
  // Held until the file is moved or dropped. A file system without locks has no other
  // download that could take the file over either: open_kept needs the lock too.
  ::flock(fd, LOCK_EX | LOCK_NB);
#ifdef O_DIRECT
  // Set after the exclusive create: a file system that refuses O_DIRECT must not make the
  // create itself fail half-way. Without it, writes simply go through the page cache.
  const int flags = ::fcntl(fd, F_GETFL);
  file.direct_ = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
#endif
  return file;
}

std::optional<PartialFile> PartialFile::open_kept(const std::filesystem::path& path,
                                                  const std::string& identity, bool* in_use,
                                                  const Seam& before_lock) {
  if (in_use) *in_use = false;
  // Without blocking, so that a FIFO put in its place cannot hold the download.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  PartialFile file(path, fd);
  file.owned_ = false;  // until it is known for ours
  if (identity.empty() || open_file_identity(fd) != identity) return std::nullopt;
  if (before_lock) before_lock();
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (in_use) *in_use = errno == EWOULDBLOCK;
    return std::nullopt;
  }
  // Asked again under the lock: a download that held the file until now may have moved it to
  // its final name meanwhile. A second name (a hard link) would make the bytes another file's.
  if (!names_open_file(path, fd) || open_file_links(fd) != 1) return std::nullopt;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file.owned_ = true;
  return file;
}

std::string PartialFile::identity() const { return open_file_identity(handle_); }

std::uint64_t PartialFile::size() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) throw_file_error(FAILED_WRITE_FILE, last_error());
  return static_cast<std::uint64_t>(st.st_size);
}

std::size_t PartialFile::read_at(char* data, std::size_t size, std::uint64_t offset) const {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(handle_, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_file_error(FAILED_WRITE_FILE, last_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void PartialFile::stop_direct() noexcept {
#ifdef O_DIRECT
  // The flag belongs to the open file, so it changes for every writer at once.
  if (!direct_.exchange(false)) return;
  const int flags = ::fcntl(handle_, F_GETFL);
  if (flags >= 0) ::fcntl(handle_, F_SETFL, flags & ~O_DIRECT);
#endif
}

void PartialFile::cut_to(std::uint64_t size) {
  if (this->size() > size && ::ftruncate(handle_, static_cast<off_t>(size)) != 0)
    throw_file_error(FAILED_WRITE_FILE, last_error());
}

void PartialFile::reserve(std::uint64_t size) {
#ifdef __linux__
  if (size == 0 || size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return;
  // Not posix_fallocate: where the file system cannot reserve, it would write the whole
  // size in zeros first.
  if (::fallocate(handle_, 0, 0, static_cast<off_t>(size)) == 0) return;
  if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
    throw_file_error(FAILED_WRITE_FILE, last_error());
#else
  (void)size;
#endif
}

void PartialFile::write_at(const char* data, std::size_t size, std::uint64_t offset) {
  if (direct_ && (size % DIRECT_ALIGNMENT != 0 || offset % DIRECT_ALIGNMENT != 0 ||
                  reinterpret_cast<std::uintptr_t>(data) % DIRECT_ALIGNMENT != 0))
    stop_direct();  // the final, partial block
  while (size > 0) {
    const ssize_t done = ::pwrite(handle_, data, size, static_cast<off_t>(offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL && direct_) {  // stricter alignment than assumed: use the cache
        stop_direct();
        continue;
      }
      throw_file_error(FAILED_WRITE_FILE, last_error());
    }
    if (done == 0)
      throw_file_error(FAILED_WRITE_FILE, std::make_error_code(std::errc::no_space_on_device));
    data += done;
    size -= static_cast<std::size_t>(done);
    offset += static_cast<std::uint64_t>(done);
  }
}

void PartialFile::start_writeback(std::uint64_t offset, std::uint64_t length) noexcept {
#ifdef __linux__
  if (!direct_)
    ::sync_file_range(handle_, static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

void PartialFile::sync_data() {
#ifdef __APPLE__
  const bool synced = ::fsync(handle_) == 0;
#else
  const bool synced = ::fdatasync(handle_) == 0;
#endif
  const std::error_code error = synced ? injected_fault(false) : last_error();
  if (error) throw_file_error(FAILED_WRITE_FILE, error);
}

void PartialFile::sync_and_close() {
#ifdef __APPLE__
  // fsync on macOS leaves the data in the drive's cache.
  const bool synced = ::fcntl(handle_, F_FULLFSYNC) == 0 || ::fsync(handle_) == 0;
#else
  const bool synced = ::fsync(handle_) == 0;
#endif
  const std::error_code sync_error = synced ? injected_fault(true) : last_error();
  if (sync_error) throw_file_error(FAILED_WRITE_FILE, sync_error);
  // The descriptor, and with it the lock, stays until the move.
}

namespace {

enum class Move { done, taken, unsupported };

Move rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return Move::done;
#elif defined(__APPLE__) && defined(RENAME_EXCL)
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return Move::done;
#else
  errno = ENOSYS;
#endif
  if (errno == EEXIST) return Move::taken;
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return Move::unsupported;
  throw_file_error(FAILED_SAVE_FILE, last_error());
}

}  // namespace

bool PartialFile::move_to(const std::filesystem::path& target) {
  switch (rename_no_replace(path_, target)) {
    case Move::done:
      break;
    case Move::taken:
      return false;
    case Move::unsupported:
      // A file system without an exclusive rename: a hard link cannot replace an entry either.
      if (::link(path_.c_str(), target.c_str()) == 0) {
        if (names_open_file(path_, handle_)) ::unlink(path_.c_str());
        break;
      }
      if (errno == EEXIST) return false;
      throw_file_error(FAILED_SAVE_FILE, last_error());
  }
  owned_ = false;
  close_quietly();  // only now may another download lock what is left under the old name
  // Make the new name durable too; a failure here loses nothing already written.
  const UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return true;
}

void PartialFile::close_quietly() noexcept {
  if (open_) ::close(handle_);
  open_ = false;
}

// By name, as POSIX removes only by name; but while the file is still open and locked, and just
// after the name was seen to lead to it. A file put in its place meanwhile is left alone.
void PartialFile::remove_if_still_named() noexcept {
  if (owned_ && open_ && !path_.empty() && names_open_file(path_, handle_)) ::unlink(path_.c_str());
}

PartialFile::~PartialFile() {
  remove_if_still_named();
  close_quietly();
}

}  // namespace lumikon
