#include <string>

#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

#include "service/files/naming.hpp"
#include "service/messages.hpp"
#include "service/service_error.hpp"
#include "service/support_log/support_log.hpp"

namespace lumikon {
namespace {

// UTF-16 all the way: Cyrillic user names survive. Empty when the system names no such folder.
std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const bool found = SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path));
  std::filesystem::path folder =
      found && path != nullptr ? std::filesystem::path(path) : std::filesystem::path();
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

std::filesystem::path user_home_dir() {
  std::filesystem::path home = known_folder(FOLDERID_Profile);
  if (home.empty()) throw UserFacingError(std::string(MSG_NO_HOME));
  return home;
}

std::filesystem::path downloads_dir_in(const std::filesystem::path& home,
                                       const std::filesystem::path&) {
  return home / "Downloads";
}

std::filesystem::path user_downloads_dir() {
  // The user may have moved Downloads to another drive; Explorer and browsers follow it.
  std::filesystem::path downloads = known_folder(FOLDERID_Downloads);
  return downloads.empty() ? user_home_dir() / "Downloads" : downloads;
}

std::filesystem::path support_log_in(const std::filesystem::path& home) {
  return home / "AppData" / "Local" / "LumikonDownloader" / "downloads.log";
}

std::filesystem::path user_support_log_file() {
  const std::filesystem::path local = known_folder(FOLDERID_LocalAppData);
  return local.empty() ? support_log_in(user_home_dir())
                       : local / "LumikonDownloader" / "downloads.log";
}

}  // namespace lumikon
