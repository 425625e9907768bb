// The origin recorded in the extended attribute that freedesktop file managers and browsers
// use.
#include <sys/xattr.h>

#include <cerrno>
#include <system_error>

#include "service/files/download_mark.hpp"
#include "service/support_log/support_log.hpp"

namespace lumikon {
namespace {

constexpr const char* ORIGIN_ATTRIBUTE = "user.xdg.origin.url";

}  // namespace

void mark_as_downloaded(const ServiceEnvironment& env, const std::filesystem::path& file,
                        const std::string& origin) {
  if (origin.empty()) return;
  // lsetxattr: a link put in the file's place is not followed.
  if (::lsetxattr(file.c_str(), ORIGIN_ATTRIBUTE, origin.data(), origin.size(), 0) == 0) return;
  const int error = errno;
  // Some file systems keep no user attributes (FAT, some network shares, older tmpfs): the
  // file is then saved unmarked, as a browser would save it.
  if (error == ENOTSUP) return;
  log_event(env, std::string("download mark: ") + ORIGIN_ATTRIBUTE + ": " +
                     std::error_code(error, std::generic_category()).message());
}

}  // namespace lumikon
