#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/naming.hpp"
#include "service/service_error.hpp"
#include "support.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

TEST(UniqueDestination, ChoosesAFreshName) {
  struct Case {
    const char* file_name;
    std::vector<const char*> files;  // entries present beforehand
    const char* expected;
  };
  const Case cases[] = {
      {"Setup.zip", {}, "Setup.zip"},
      {"Setup.zip", {"Setup.zip"}, "Setup (2).zip"},
      {"Setup.zip", {"Setup.zip", "Setup (2).zip"}, "Setup (3).zip"},
      {"Setup.zip", {"Setup.zip.part"}, "Setup (2).zip"},
      {"Setup.zip", {"Setup.zip", "Setup (2).zip.part"}, "Setup (3).zip"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
      {"README", {"README"}, "README (2)"},
      {".profile", {".profile"}, ".profile (2)"},
      {"name.", {"name."}, "name. (2)"},
      {"../../Setup.zip", {}, "Setup.zip"},
      {"/etc/passwd", {}, "passwd"},
      {"dir/sub/", {}, "sub"},
      {"a/./.", {}, "a"},
      {"", {}, "ЛУМИКОН.zip"},
      {"/", {}, "ЛУМИКОН.zip"},
      {"./.", {}, "ЛУМИКОН.zip"},
      {"", {"ЛУМИКОН.zip"}, "ЛУМИКОН (2).zip"},
      {"Программа.dmg", {"Программа.dmg"}, "Программа (2).dmg"},
      {"C:\\x\\Setup.zip", {}, "C:\\x\\Setup.zip"},  // a backslash is an ordinary character here
  };
  for (const auto& c : cases) {
    Sandbox box;
    for (const char* f : c.files) test::write_file(box.root() / test::utf8(f), "x");
    EXPECT_EQ(unique_destination(box.root(), c.file_name), box.root() / utf8_path(c.expected)) << c.file_name;
  }
}

TEST(UniqueDestination, CountsEveryKindOfEntry) {
  Sandbox box;
  fs::create_directory(box.root() / "Setup.zip");
  fs::create_symlink(box.root() / "missing-target", box.root() / "Setup (2).zip");  // dangling
  fs::create_symlink(box.root() / "missing-target", box.root() / "Setup (3).zip.part");
  EXPECT_EQ(unique_destination(box.root(), "Setup.zip"), box.root() / "Setup (4).zip");
}

TEST(UniqueDestination, RefusesANameWithNul) {
  Sandbox box;
  EXPECT_THROW(unique_destination(box.root(), std::string("Setup\0.exe", 10)), UserFacingError);
}

}  // namespace
}  // namespace lumikon
