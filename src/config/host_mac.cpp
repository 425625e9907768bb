// Where a macOS program finds itself.
#include <mach-o/dyld.h>

#include <cstdint>
#include <string>

#include "config/config.hpp"
#include "config/host.hpp"

namespace lumikon {

namespace fs = std::filesystem;

HostKind host_kind() { return HostKind::mac; }

fs::path reported_executable_path() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return fs::path(buffer);
}

}  // namespace lumikon
