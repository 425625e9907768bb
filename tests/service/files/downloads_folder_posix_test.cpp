// Where the file goes without a home folder from the caller: POSIX systems; the desktop's
// user-dirs.dirs is read on Linux, not on macOS.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "service/files/downloads_folder.hpp"
#include "service/files/naming.hpp"
#include "support.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;

TEST(DownloadsFolder, TakesHomeOnlyWhenItIsAbsolute) {
  struct Case {
    const char* home;  // null: unset
    bool from_password_database;
  };
  const Case cases[] = {{"relhome", true}, {"", true}, {nullptr, true}, {"/tmp/somewhere", false}};
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  const fs::path own = fs::path(entry->pw_dir) / "Downloads";
  // No desktop download folder of the machine's own may stand in.
  test::Sandbox empty_config;
  const test::ScopedEnv config_home("XDG_CONFIG_HOME", empty_config.root().string());
  const test::ScopedEnv home("HOME", "");  // each case sets its own; restored afterwards
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home ? c.home : "(unset)");
    if (c.home)
      test::set_env("HOME", c.home);
    else
      test::unset_env("HOME");
    const fs::path folder = downloads_folder(ServiceEnvironment{});
    EXPECT_TRUE(folder.is_absolute()) << folder;
    EXPECT_EQ(folder, c.from_password_database ? own : fs::path(c.home) / "Downloads");
  }
}

#ifdef __APPLE__
// macOS has no other folder for downloads: an XDG file that names one, existing, is ignored.
TEST(DownloadsFolder, IsDownloadsInTheHomeWhateverXdgNames) {
  test::Sandbox box;
  const fs::path home = box.root() / "home";
  fs::create_directories(home / ".config");
  fs::create_directories(home / utf8_path("Загрузки"));
  test::write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
  ServiceEnvironment env;
  env.home_dir = home;
  EXPECT_EQ(downloads_folder(env), home / "Downloads");
  const test::ScopedEnv config_home("XDG_CONFIG_HOME", (home / ".config").string());
  const test::ScopedEnv own_home("HOME", home.string());
  EXPECT_EQ(downloads_folder(ServiceEnvironment{}), home / "Downloads");
}
#else
TEST(DownloadsFolder, IsTheDesktopsDownloadFolderWhenItExists) {
  test::Sandbox box;
  const fs::path home = box.root();
  ServiceEnvironment env;
  env.home_dir = home;
  EXPECT_EQ(downloads_folder(env), home / "Downloads");  // no user-dirs.dirs
  fs::create_directories(home / ".config");
  test::write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
  EXPECT_EQ(downloads_folder(env), home / "Downloads");  // named, but missing: the fallback
  fs::create_directories(home / utf8_path("Загрузки"));
  EXPECT_EQ(downloads_folder(env), home / utf8_path("Загрузки"));
  test::write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME\"\n");
  EXPECT_EQ(downloads_folder(env), home / "Downloads");
}

TEST(DownloadsFolder, OnlyAFolderThatTheFileReallyNames) {
  struct Case {
    const char* what;
    std::string file;  // user-dirs.dirs; "%ROOT%" stands for the sandbox; null: a FIFO
    std::vector<const char*> folders;  // made in the sandbox beforehand
    const char* expected;              // in the sandbox
  };
  const Case cases[] = {
      {"a FIFO in the file's place", {}, {}, "home/Downloads"},
      {"a NUL in the value",
       std::string("XDG_DOWNLOAD_DIR=\"$HOME/\0dl\"\n", 29),
       {},
       "home/Downloads"},
      {"a doubled separator", "XDG_DOWNLOAD_DIR=\"$HOME//dl\"\n", {"home/dl"}, "home/dl"},
      {"out of home through $HOME",
       "XDG_DOWNLOAD_DIR=\"$HOME/../outside\"\n",
       {"outside"},
       "home/Downloads"},
      // Written out in full, a folder elsewhere is the user's own choice (a second disk).
      {"an absolute folder elsewhere",
       "XDG_DOWNLOAD_DIR=\"%ROOT%/outside\"\n",
       {"outside"},
       "outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox box;
    const fs::path home = box.root() / "home";
    fs::create_directories(home / ".config");
    for (const char* folder : c.folders) fs::create_directories(box.root() / folder);
    const fs::path file = home / ".config" / "user-dirs.dirs";
    if (c.file.empty()) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      std::string text = c.file;
      if (const auto at = text.find("%ROOT%"); at != std::string::npos)
        text.replace(at, 6, box.root().string());
      test::write_file(file, text);
    }
    fs::path folder;
    if (!test::returns_within([&] { folder = downloads_dir_in(home, home / ".config"); },
                              std::chrono::seconds(60))) {
      ADD_FAILURE() << "reading user-dirs.dirs hangs";
      continue;
    }
    EXPECT_EQ(folder, box.root() / c.expected);
  }
}
#endif

}  // namespace
}  // namespace lumikon
