#include "service/files/partial/file_identity.hpp"

#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

namespace lumikon {
namespace {

std::string place_of(std::uintmax_t device, std::uintmax_t inode) {
  return std::to_string(device) + ":" + std::to_string(inode);
}

// An inode freed by a deletion goes to the next file made at once on ext4: the birth time
// tells the two apart. Without one the identity is incomplete, so empty.
std::string with_birth(const std::string& place, std::int64_t seconds, std::uint32_t nanoseconds) {
  if (seconds == 0 && nanoseconds == 0) return {};  // what file systems without one report
  return place + ":" + std::to_string(seconds) + "." + std::to_string(nanoseconds);
}

#ifdef __linux__
std::string statx_identity(int dir, const char* path, int flags) {
  struct statx st {};
  if (::statx(dir, path, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0) return {};
  if ((st.stx_mask & (STATX_TYPE | STATX_INO | STATX_BTIME)) !=
          (STATX_TYPE | STATX_INO | STATX_BTIME) ||
      !S_ISREG(st.stx_mode))
    return {};
  return with_birth(place_of(makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino),
                    st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
}
#else
std::string stat_identity(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return {};
#ifdef __APPLE__
  return with_birth(place_of(st.st_dev, st.st_ino), st.st_birthtimespec.tv_sec,
                    static_cast<std::uint32_t>(st.st_birthtimespec.tv_nsec));
#else
  return {};  // no birth time that this code knows how to read
#endif
}
#endif

}  // namespace

std::string file_identity(const std::filesystem::path& path) {
#ifdef __linux__
  return statx_identity(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
#else
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return stat_identity(st);
#endif
}

std::string open_file_identity(std::intptr_t handle) {
#ifdef __linux__
  return statx_identity(static_cast<int>(handle), "", AT_EMPTY_PATH);
#else
  struct stat st {};
  if (::fstat(static_cast<int>(handle), &st) != 0) return {};
  return stat_identity(st);
#endif
}

std::uint64_t open_file_links(std::intptr_t handle) {
  struct stat st {};
  if (::fstat(static_cast<int>(handle), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_nlink);
}

bool names_open_file(const std::filesystem::path& path, std::intptr_t handle) {
  struct stat open {};
  struct stat named {};
  return ::fstat(static_cast<int>(handle), &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace lumikon
