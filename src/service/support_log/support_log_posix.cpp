#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/support_log/support_log_file.hpp"

#include "common/unique_handle.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;

// Host names and file names are nobody else's business.
constexpr mode_t FOLDER_MODE = 0700;
constexpr mode_t FILE_MODE = 0600;

// Creates the missing folders up to `folder`, each for the user alone.
void create_private_folders(const fs::path& folder) {
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) == 0 || errno != ENOENT) return;
  if (folder.has_relative_path() && folder.parent_path() != folder)
    create_private_folders(folder.parent_path());
  ::mkdir(folder.c_str(), FOLDER_MODE);
}

// An open descriptor of the regular file `file` with its size, or none. Opened without
// blocking, so that a FIFO in its place (with or without a reader) never holds the caller.
UniqueFd open_regular(const fs::path& file, off_t& size) {
  UniqueFd fd(::open(file.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, FILE_MODE));
  if (!fd) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // A log written before it was kept private becomes so.
  if ((st.st_mode & 077) != 0) ::fchmod(fd.get(), FILE_MODE);
  size = st.st_size;
  return fd;
}

}  // namespace

void append_to_log_file(const fs::path& file, std::string_view line, std::uintmax_t cap) noexcept {
  try {
    create_private_folders(file.parent_path());
    off_t size = 0;
    UniqueFd fd = open_regular(file, size);
    if (!fd) return;
    if (size > 0 && static_cast<std::uintmax_t>(size) + line.size() > cap) {
      fd.reset();
      fs::path old = file;
      old += ".1";
      ::rename(file.c_str(), old.c_str());
      fd = open_regular(file, size);
      if (!fd) return;
    }
    while (!line.empty()) {
      const ssize_t n = ::write(fd.get(), line.data(), line.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      line.remove_prefix(static_cast<std::size_t>(n));
    }
  } catch (...) {
    // No log rather than no download.
  }
}

bool replace_state_file(const fs::path& file, std::string_view text) noexcept {
  try {
    create_private_folders(file.parent_path());
    fs::path fresh = file;
    fresh += ".new";
    UniqueFd fd(
        ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, FILE_MODE));
    if (!fd) return false;
    bool written = true;
    while (written && !text.empty()) {
      const ssize_t n = ::write(fd.get(), text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      written = n > 0;
      if (written) text.remove_prefix(static_cast<std::size_t>(n));
    }
    written = written && ::fsync(fd.get()) == 0;
    written = fd.close() && written;
    if (!written || ::rename(fresh.c_str(), file.c_str()) != 0) {
      ::unlink(fresh.c_str());
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace lumikon
