#include "service/user_home.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/messages.hpp"
#include "service/service_error.hpp"

namespace lumikon {

std::filesystem::path user_home_dir() {
  // A relative HOME would put the file wherever the program was started from.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> buf{};
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  throw UserFacingError(std::string(MSG_NO_HOME));
}

void create_private_folders(const std::filesystem::path& folder) {
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) == 0 || errno != ENOENT) return;
  if (folder.has_relative_path() && folder.parent_path() != folder)
    create_private_folders(folder.parent_path());
  ::mkdir(folder.c_str(), 0700);
}

}  // namespace lumikon
