// Where the file goes without a home folder from the caller: Windows' Downloads known folder,
// whatever HOME says and wherever the user has moved the folder.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

#include <gtest/gtest.h>

#include "service/files/downloads_folder.hpp"
#include "service/files/naming.hpp"
#include "service/workers.hpp"
#include "support.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;
using test::Reply;
using test::Sandbox;
using test::TestService;

constexpr const wchar_t* USER_SHELL_FOLDERS =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
// FOLDERID_Downloads, as the value is named under User Shell Folders.
constexpr const wchar_t* DOWNLOADS_VALUE = L"{374DE290-123F-4565-9164-39C4925E467B}";

fs::path known_downloads() {
  PWSTR path = nullptr;
  const bool found = SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path));
  fs::path folder = found ? fs::path(path) : fs::path();
  CoTaskMemFree(path);
  return folder;
}

// Points the user's Downloads folder elsewhere, as Explorer's "Move" does, and puts the
// old setting back when it ends.
class MovedDownloads {
 public:
  explicit MovedDownloads(const fs::path& folder) {
    DWORD size = 0;
    DWORD type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, USER_SHELL_FOLDERS, DOWNLOADS_VALUE,
                     RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) == ERROR_SUCCESS) {
      std::wstring old(size / sizeof(wchar_t), L'\0');
      if (RegGetValueW(HKEY_CURRENT_USER, USER_SHELL_FOLDERS, DOWNLOADS_VALUE,
                       RRF_RT_ANY | RRF_NOEXPAND, &type, old.data(), &size) == ERROR_SUCCESS) {
        old_ = old;
        old_type_ = type;
      }
    }
    const std::wstring value = folder.wstring();
    ok_ = set(REG_EXPAND_SZ, value);
  }
  ~MovedDownloads() {
    if (old_)
      set(old_type_, *old_);
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, USER_SHELL_FOLDERS, DOWNLOADS_VALUE);
  }
  bool ok() const { return ok_; }

 private:
  static bool set(DWORD type, const std::wstring& value) {
    return RegSetKeyValueW(
               HKEY_CURRENT_USER, USER_SHELL_FOLDERS, DOWNLOADS_VALUE, type, value.c_str(),
               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  std::optional<std::wstring> old_;
  DWORD old_type_ = REG_EXPAND_SZ;
  bool ok_ = false;
};

TEST(DownloadsFolder, IsTheKnownFolderWhateverHomeSays) {
  const fs::path expected = known_downloads();
  ASSERT_FALSE(expected.empty());
  const char* saved = std::getenv("HOME");
  const std::string saved_home = saved ? saved : "";
  for (const char* home :
       {"relhome", "C:\\somewhere\\else", "/tmp/somewhere", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(home ? home : "(unset)");
    if (home)
      test::set_env("HOME", home);
    else
      test::unset_env("HOME");
    const fs::path folder = downloads_folder(ServiceEnvironment{});
    EXPECT_TRUE(folder.is_absolute()) << folder;
    EXPECT_EQ(folder, expected);
  }
  if (saved)
    test::set_env("HOME", saved_home);
  else
    test::unset_env("HOME");
}

// A moved Downloads folder (another drive, a Cyrillic name) receives the file, not
// <profile>\Downloads. It moves this user's folder for a moment, so only under Wine or on CI.
TEST(DownloadsFolder, AMovedFolderReceivesTheDownload) {
  if (!test::under_wine() && std::getenv("CI") == nullptr)
    GTEST_SKIP()
        << "moves this user's Downloads folder for a moment: runs under Wine or with CI set";
  Sandbox box;
  const fs::path moved = box.root() / test::utf8("Мои загрузки");
  fs::create_directories(moved);  // as Explorer's "Move" leaves it
  MovedDownloads redirect(moved);
  ASSERT_TRUE(redirect.ok());
  EXPECT_EQ(downloads_folder(ServiceEnvironment{}), moved);

  TestService service;
  const std::string body = test::make_bytes(1234567);
  service.route("GET", "/files/setup", Reply::file(body));
  service.route("POST", "/api/complete", Reply::json(200, "{}"));
  ServiceEnvironment env = test::make_env(service.base_url(), {});  // no home: the user's own
  const nlohmann::json descriptor = {{"download_url", service.url("/files/setup")},
                                     {"file_name", "Программа.zip"},
                                     {"file_size", body.size()},
                                     {"sha256", test::sha256_hex(body)},
                                     {"session_token", "tok-1"}};
  std::thread(_download_worker, env, descriptor).join();
  const auto events = test::drain(*env.events);
  ASSERT_FALSE(events.empty());
  const auto* complete = std::get_if<CompleteEvent>(&events.back());
  ASSERT_NE(complete, nullptr) << test::event_name(events.back());
  EXPECT_EQ(complete->path, moved / test::utf8("Программа.zip"));
  EXPECT_EQ(test::read_file(complete->path), body);
  EXPECT_EQ(service.requests("/api/complete").size(), 1u);
}

}  // namespace
}  // namespace lumikon
