// Where a Linux (or other /proc) program finds itself.
#include <system_error>

#include "config/config.hpp"
#include "config/host.hpp"

namespace lumikon {

namespace fs = std::filesystem;

HostKind host_kind() { return HostKind::other; }

fs::path reported_executable_path() {
  std::error_code ec;
  fs::path raw = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : raw;
}

}  // namespace lumikon
