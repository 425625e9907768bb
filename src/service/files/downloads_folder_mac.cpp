#include "service/files/downloads_folder.hpp"
#include "service/user_home.hpp"

namespace lumikon {

// macOS has one Downloads folder, ~/Downloads, which Finder shows in the user's language; an
// XDG user-dirs.dirs that some tool left in ~/.config is no setting of the Mac's.
std::filesystem::path downloads_dir_in(const std::filesystem::path& home,
                                       const std::filesystem::path&) {
  return home / "Downloads";
}

std::filesystem::path user_downloads_dir() { return user_home_dir() / "Downloads"; }

}  // namespace lumikon
