#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

#include "service/files/downloads_folder.hpp"
#include "service/user_home.hpp"

namespace lumikon {

std::filesystem::path downloads_dir_in(const std::filesystem::path& home,
                                       const std::filesystem::path&) {
  return home / "Downloads";
}

std::filesystem::path user_downloads_dir() {
  // The user may have moved Downloads to another drive; Explorer and browsers follow it.
  std::filesystem::path downloads = known_folder(FOLDERID_Downloads);
  return downloads.empty() ? user_home_dir() / "Downloads" : downloads;
}

}  // namespace lumikon
