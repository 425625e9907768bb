#include <string>

#include <windows.h>
#include <shlobj.h>

#include "service/messages.hpp"
#include "service/naming.hpp"
#include "service/service_error.hpp"

namespace lumikon {

std::filesystem::path user_home_dir() {
  PWSTR profile = nullptr;
  const bool found = SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile));
  // UTF-16 all the way: Cyrillic user names survive.
  std::filesystem::path home = found ? std::filesystem::path(profile) : std::filesystem::path();
  CoTaskMemFree(profile);
  if (!found) throw UserFacingError(std::string(MSG_NO_HOME));
  return home;
}

}  // namespace lumikon
