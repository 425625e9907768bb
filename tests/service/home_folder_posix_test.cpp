// Where the file goes without a home folder from the caller: POSIX systems.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "service/naming.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;

TEST(DownloadsFolder, TakesHomeOnlyWhenItIsAbsolute) {
  struct Case {
    const char* home;  // null: unset
    bool from_password_database;
  };
  const Case cases[] = {{"relhome", true}, {"", true}, {nullptr, true}, {"/tmp/somewhere", false}};
  const char* saved = std::getenv("HOME");
  const std::string saved_home = saved ? saved : "";
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  const fs::path own = fs::path(entry->pw_dir) / "Downloads";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home ? c.home : "(unset)");
    if (c.home)
      ::setenv("HOME", c.home, 1);
    else
      ::unsetenv("HOME");
    const fs::path folder = downloads_folder(ServiceEnvironment{});
    EXPECT_TRUE(folder.is_absolute()) << folder;
    EXPECT_EQ(folder, c.from_password_database ? own : fs::path(c.home) / "Downloads");
  }
  if (saved)
    ::setenv("HOME", saved_home.c_str(), 1);
  else
    ::unsetenv("HOME");
}

}  // namespace
}  // namespace lumikon
