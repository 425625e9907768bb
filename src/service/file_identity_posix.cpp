#include "service/file_identity.hpp"

#include <sys/stat.h>

namespace lumikon {
namespace {

std::string identity_of(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return {};
  return std::to_string(static_cast<std::uintmax_t>(st.st_dev)) + ":" +
         std::to_string(static_cast<std::uintmax_t>(st.st_ino));
}

}  // namespace

std::string file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return identity_of(st);
}

std::string open_file_identity(std::intptr_t handle) {
  struct stat st {};
  if (::fstat(static_cast<int>(handle), &st) != 0) return {};
  return identity_of(st);
}

}  // namespace lumikon
