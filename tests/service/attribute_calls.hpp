#pragma once

// The system's calls that set extended attributes. On Linux this test program defines
// setxattr, lsetxattr and fsetxattr itself (attribute_calls_linux.cpp), so that a test can stand
// for a file system that keeps no user attributes, whatever the one under the test folder keeps.
#include <cstddef>

namespace lumikon::test {

// While one lives, every call that sets a "user." attribute fails with ENOTSUP, as on FAT, some
// network shares and older tmpfs, and is counted.
class NoUserAttributes {
 public:
  NoUserAttributes();
  ~NoUserAttributes();
  NoUserAttributes(const NoUserAttributes&) = delete;
  NoUserAttributes& operator=(const NoUserAttributes&) = delete;

  // The calls refused so far.
  std::size_t refused() const;
};

}  // namespace lumikon::test
