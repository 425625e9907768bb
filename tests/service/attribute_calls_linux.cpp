// setxattr, lsetxattr and fsetxattr of this test program: refused while a NoUserAttributes
// lives, else handed to the kernel.
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

#include "attribute_calls.hpp"

namespace lumikon::test {
namespace {

std::atomic<bool> refusing{false};
std::atomic<std::size_t> refusals{0};

// True when the call must fail as on a file system without user attributes.
bool refuse(const char* name) {
  if (!refusing || std::string_view(name).rfind("user.", 0) != 0) return false;
  ++refusals;
  errno = ENOTSUP;
  return true;
}

}  // namespace

NoUserAttributes::NoUserAttributes() {
  refusals = 0;
  refusing = true;
}

NoUserAttributes::~NoUserAttributes() { refusing = false; }

std::size_t NoUserAttributes::refused() const { return refusals; }

}  // namespace lumikon::test

extern "C" int setxattr(const char* path, const char* name, const void* value, size_t size,
                        int flags) noexcept {
  if (lumikon::test::refuse(name)) return -1;
  return static_cast<int>(::syscall(SYS_setxattr, path, name, value, size, flags));
}

extern "C" int lsetxattr(const char* path, const char* name, const void* value, size_t size,
                         int flags) noexcept {
  if (lumikon::test::refuse(name)) return -1;
  return static_cast<int>(::syscall(SYS_lsetxattr, path, name, value, size, flags));
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size,
                         int flags) noexcept {
  if (lumikon::test::refuse(name)) return -1;
  return static_cast<int>(::syscall(SYS_fsetxattr, fd, name, value, size, flags));
}
