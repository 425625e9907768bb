#include "service/files/partial/state_file.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_handle.hpp"
#include "service/user_home.hpp"

namespace lumikon {

namespace fs = std::filesystem;

namespace {

// What was downloaded, and from where, is nobody else's business.
constexpr mode_t FILE_MODE = 0600;

}  // namespace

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
