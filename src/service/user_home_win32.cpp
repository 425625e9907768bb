#include "service/user_home.hpp"

#include <string>

#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

#include "service/messages.hpp"
#include "service/service_error.hpp"

namespace lumikon {

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const bool found = SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path));
  std::filesystem::path folder =
      found && path != nullptr ? std::filesystem::path(path) : std::filesystem::path();
  CoTaskMemFree(path);
  return folder;
}

std::filesystem::path user_home_dir() {
  std::filesystem::path home = known_folder(FOLDERID_Profile);
  if (home.empty()) throw UserFacingError(std::string(MSG_NO_HOME));
  return home;
}

}  // namespace lumikon
