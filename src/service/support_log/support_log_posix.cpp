#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/support_log/support_log_file.hpp"
#include "service/user_home.hpp"

#include "common/unique_handle.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;

// Host names and file names are nobody else's business.
constexpr mode_t FILE_MODE = 0600;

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

}  // namespace lumikon
