// The POSIX side of the configuration's system calls, shared by Linux and macOS.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "common/unique_handle.hpp"
#include "config/config.hpp"
#include "config/host.hpp"

namespace lumikon {

namespace fs = std::filesystem;

std::string native_path_text(fs::path path) { return path.native(); }

std::optional<std::string> read_small_regular_file(const fs::path& path, std::uintmax_t max_bytes) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) return std::nullopt;
  const int fd = file.get();
  std::optional<std::string> result;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) <= max_bytes) {
    std::string data;
    std::array<char, 16384> buffer{};
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        ok = false;
        break;
      }
      data.append(buffer.data(), static_cast<std::size_t>(n));
      if (data.size() > max_bytes) {  // grew while being read
        ok = false;
        break;
      }
    }
    if (ok) result = std::move(data);
  }
  return result;
}

}  // namespace lumikon
