#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/utf8.hpp"
#include "service/files/naming.hpp"
#include "service/files/xdg_dirs.hpp"
#include "service/messages.hpp"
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
    const char* on_windows = nullptr;  // where Windows differs: its own separators, drives, dots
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
      {"name.", {"name."}, "name. (2)", "name (2)"},  // Windows drops the trailing dot
      {"../../Setup.zip", {}, "Setup.zip"},
      {"/etc/passwd", {}, "passwd"},
      {"dir/sub/", {}, "sub"},
      {"a/./.", {}, "a"},
      {"..", {}, "ЛУМИКОН.zip"},
      {"x/..", {}, "x"},
      {"", {}, "ЛУМИКОН.zip"},
      {"/", {}, "ЛУМИКОН.zip"},
      {"./.", {}, "ЛУМИКОН.zip"},
      {"", {"ЛУМИКОН.zip"}, "ЛУМИКОН (2).zip"},
      {"Программа.dmg", {"Программа.dmg"}, "Программа (2).dmg"},
      // A backslash is an ordinary character on POSIX; on Windows it separates, as does a drive.
      {"C:\\x\\Setup.zip", {}, "C:\\x\\Setup.zip", "Setup.zip"},
      {"C:Setup.zip", {}, "C:Setup.zip", "Setup.zip"},
      {"\\\\server\\share\\Setup.zip", {}, "\\\\server\\share\\Setup.zip", "Setup.zip"},
      {"D:\\", {}, "D:\\", "ЛУМИКОН.zip"},
      {"..\\Setup.zip", {"Setup.zip"}, "..\\Setup.zip", "Setup (2).zip"},
      {"nul.zip", {}, "nul.zip", "nul_.zip"},
      {"Setup.zip:evil.exe", {}, "Setup.zip:evil.exe", "Setup.zip_evil.exe"},
  };
  for (const auto& c : cases) {
    Sandbox box;
    for (const char* f : c.files) test::write_file(box.root() / test::utf8(f), "x");
    const char* expected =
        HOST_NAME_RULES == NameRules::windows && c.on_windows ? c.on_windows : c.expected;
    EXPECT_EQ(unique_destination(box.root(), c.file_name), box.root() / utf8_path(expected))
        << c.file_name;
  }
}

TEST(UniqueDestination, CountsEveryKindOfEntry) {
  Sandbox box;
  fs::create_directory(box.root() / "Setup.zip");
  // Dangling links.
  if (const std::string why =
          test::make_symlink(box.root() / "missing-target", box.root() / "Setup (2).zip");
      !why.empty())
    GTEST_SKIP() << why;
  ASSERT_EQ(test::make_symlink(box.root() / "missing-target", box.root() / "Setup (3).zip.part"),
            "");
  EXPECT_EQ(unique_destination(box.root(), "Setup.zip"), box.root() / "Setup (4).zip");
}

TEST(UniqueDestination, RefusesANameWithNul) {
  Sandbox box;
  EXPECT_THROW(unique_destination(box.root(), std::string("Setup\0.exe", 10)), UserFacingError);
}

TEST(SafeFileName, MakesNamesThatCannotDeceiveOrFail) {
  struct Case {
    const char* what;
    std::string name;
    const char* posix;
    const char* windows;
  };
  const std::string long_ascii = std::string(250, 'a') + ".zip";
  const std::string cyrillic_128 = [] {
    std::string s;
    for (int i = 0; i < 128; ++i) s += "ж";
    return s;
  }();
  std::string astral_200, astral_125, astral_62;
  for (int i = 0; i < 200; ++i) {
    astral_200 += "\U0001F600";
    if (i < 125) astral_125 += "\U0001F600";
    if (i < 62) astral_62 += "\U0001F600";
  }
  const std::string cut_at_space = std::string(249, 'a') + " " + std::string(10, 'b');
  const std::string cut_at_dot = "x." + std::string(247, 'e') + "." + std::string(200, 'f');
  const std::string a_249 = std::string(249, 'a');
  const std::string a_249_space = a_249 + " ";
  const std::string dot_250 = cut_at_dot.substr(0, 250);
  const std::string dot_249 = cut_at_dot.substr(0, 249);
  const std::string spaces_250(250, ' ');
  const std::string con_243 = "CON" + std::string(243, ' ') + ".txt";
  const std::string con_242 = "CON_" + std::string(242, ' ') + ".txt";
  const Case cases[] = {
      {"plain", "Setup.zip", "Setup.zip", "Setup.zip"},
      {"console device names", "CONIN$", "CONIN$", "CONIN$_"},
      {"console device name, any case, an extension", "conout$.txt", "conout$.txt", "conout$_.txt"},
      {"a device name before a space", "CON .txt", "CON .txt", "CON_ .txt"},
      {"line and paragraph separators", "a\u2028b\u2029c.zip", "a_b_c.zip", "a_b_c.zip"},
      {"zero-width and invisible characters", "a\u200Bb\u2060c\uFEFFd\u00ADe\u180Ef.zip",
       "a_b_c_d_e_f.zip", "a_b_c_d_e_f.zip"},
      {"joiners stay", "\U0001F468\u200D\U0001F467 \u0645\u200C\u06CC.zip",
       "\U0001F468\u200D\U0001F467 \u0645\u200C\u06CC.zip",
       "\U0001F468\u200D\U0001F467 \u0645\u200C\u06CC.zip"},
      // Two UTF-16 units each on Windows: 125 of them fill the 250 units left beside ".part".
      {"200 characters beyond the BMP", astral_200, astral_62.c_str(), astral_125.c_str()},
      {"shortened to end in a space", cut_at_space, a_249_space.c_str(), a_249.c_str()},
      {"shortened to end in a dot", cut_at_dot, dot_250.c_str(), dot_249.c_str()},
      {"right-to-left override", "Invoice\u202Egpj.exe", "Invoice_gpj.exe", "Invoice_gpj.exe"},
      {"every bidirectional control",
       "a\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061Cb", "a___________b",
       "a___________b"},
      {"line feed, tab, C0, DEL, C1",
       "a\nb\tc\x01"
       "d\x7F"
       "e\u0085f\u009F.zip",
       "a_b_c_d_e_f_.zip", "a_b_c_d_e_f_.zip"},
      {"bytes that are not UTF-8", "a\xFF\xC3.zip", "a__.zip", "a__.zip"},
      {"Windows-only characters", "a<b>c:d\"e|f?g*h.zip", "a<b>c:d\"e|f?g*h.zip",
       "a_b_c_d_e_f_g_h.zip"},
      {"an alternate data stream", "Setup.zip:evil.exe", "Setup.zip:evil.exe",
       "Setup.zip_evil.exe"},
      {"backslashes", "..\\..\\Setup.zip", "..\\..\\Setup.zip", "Setup.zip"},
      {"a drive", "C:Setup.zip", "C:Setup.zip", "Setup.zip"},
      {"trailing dots and spaces", "Setup.zip. . ", "Setup.zip. . ", "Setup.zip"},
      {"device name", "nul", "nul", "nul_"},
      {"device name with an extension", "CON.zip", "CON.zip", "CON_.zip"},
      {"device name, any case, two extensions", "Com1.tar.gz", "Com1.tar.gz", "Com1_.tar.gz"},
      {"device name with a superscript digit", "LPT\u00B9.txt", "LPT\u00B9.txt", "LPT\u00B9_.txt"},
      {"not a device name", "console.zip", "console.zip", "console.zip"},
      {"nothing but dots and spaces", " . ", " . ", "ЛУМИКОН.zip"},
      // Shortening leaves 250 spaces, which Windows drops: nothing would be left.
      {"250 spaces, then a letter", spaces_250 + "x", spaces_250.c_str(), "ЛУМИКОН.zip"},
      // Shortening leaves a device name before the extension.
      {"a device name once shortened", "CON" + std::string(247, ' ') + "x.txt", con_243.c_str(),
       con_242.c_str()},
      {"empty", "", "ЛУМИКОН.zip", "ЛУМИКОН.zip"},
      {"250 ASCII letters", long_ascii, nullptr, nullptr},
      {"128 Cyrillic letters", cyrillic_128 + ".zip", nullptr, nullptr},
      {"a 254-byte name", std::string(250, 'b') + ".exe", nullptr, nullptr},
      {"an extension too long to keep", "a." + std::string(300, 'e'), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string posix = safe_file_name(c.name, NameRules::posix);
    const std::string windows = safe_file_name(c.name, NameRules::windows);
    if (c.posix) {
      EXPECT_EQ(posix, c.posix);
    }
    if (c.windows) {
      EXPECT_EQ(windows, c.windows);
    }
    // Every result fits with ".part" (bytes; Cyrillic takes one UTF-16 unit each on Windows),
    // is well-formed text, and keeps a short extension.
    EXPECT_LE(posix.size() + 5, 255u);
    EXPECT_TRUE(is_valid_utf8(posix));
    EXPECT_TRUE(is_valid_utf8(windows));
    const std::size_t dot = c.name.rfind('.');
    if (dot != std::string::npos && c.name.size() - dot <= 8 && dot > 0) {
      const std::string extension = c.name.substr(dot);
      EXPECT_EQ(posix.substr(posix.size() - extension.size()), extension);
    }
  }
  // Shortened on a character boundary: 250 bytes leave 247 for the stem before ".ab", and
  // letters of two bytes fill 246 of them.
  const std::string cut = safe_file_name(cyrillic_128 + ".ab", NameRules::posix);
  EXPECT_EQ(cut.size(), 249u);
  EXPECT_EQ(cut.substr(cut.size() - 3), ".ab");
  // The same name is short enough for Windows, which counts UTF-16 units.
  EXPECT_EQ(safe_file_name(cyrillic_128 + ".zip", NameRules::windows), cyrillic_128 + ".zip");
}

#ifndef _WIN32
TEST(UniqueDestination, GivesUpWhenEveryNameSeemsTaken) {
  Sandbox box;
  fs::create_directory(box.root() / "x");
  // The system reads this folder's path only up to the NUL: every name in it names "x".
  const fs::path folder = box.root() / std::string("x\0y", 3);
  std::string failure;
  ASSERT_TRUE(test::returns_within(
      [&] { failure = test::failure_of([&] { unique_destination(folder, "Setup.zip"); }); },
      std::chrono::seconds(60)))
      << "the search never ends";
  EXPECT_EQ(failure, MSG_NO_FREE_NAME);
}
#endif

TEST(UniqueDestination, ALongNameStillFitsWithItsCounter) {
  Sandbox box;
  const std::string name = std::string(260, 'a') + ".zip";
  const fs::path first = unique_destination(box.root(), name);
  test::write_file(first, "x");  // the file system takes the name: it fits
  const fs::path second = unique_destination(box.root(), name);
  const std::string second_name = second.filename().string();
  EXPECT_EQ(second_name.substr(second_name.size() - 8), " (2).zip");
  EXPECT_LE(second_name.size() + 5, 255u);
  test::write_file(fs::path(second.string() + ".part"), "x");
  EXPECT_TRUE(fs::exists(fs::path(second.string() + ".part")));
}

// A record of a partial file is trusted only for a name that a download of its file_name
// gives: every name unique_destination hands out is known, built from the file_name itself,
// and no other.
TEST(DestinationNameMatching, KnowsEveryNameADownloadGivesAndNoOther) {
  const std::string long_name = std::string(260, 'a') + ".zip";
  const std::string long_extension = "x." + std::string(200, 'e');
  for (const std::string& file_name :
       {std::string("Setup.zip"), std::string("archive.tar.gz"), std::string("README"),
        std::string(".profile"), std::string("folder/Setup.zip"), std::string("a:b?.zip"),
        std::string("Отчёт за год.pdf"), long_name, long_extension}) {
    SCOPED_TRACE(file_name);
    Sandbox box;
    for (int k = 0; k < 4; ++k) {
      const fs::path given = unique_destination(box.root(), file_name);
      const std::u8string name = given.filename().u8string();
      const std::string text(name.begin(), name.end());
      EXPECT_EQ(destination_name_matching(file_name, text).value_or("(none)"), text);
      test::write_file(given, "taken");
    }
  }
  struct Refused {
    std::string file_name;
    std::string name;
  };
  const Refused refused[] = {
      {"Setup.zip", "Report.pdf"},
      {"Setup.zip", "setup.zip"},
      {"Setup.zip", "Setup (1).zip"},
      {"Setup.zip", "Setup (0).zip"},
      {"Setup.zip", "Setup (02).zip"},
      {"Setup.zip", "Setup (10000).zip"},
      {"Setup.zip", "Setup (2) (2).zip"},
      {"Setup.zip", "Setup.zip (2)"},
      {"Setup.zip", "Setup (2).zip.zip"},
      {"Setup.zip", "Setup ().zip"},
      {"folder/Setup.zip", "folder/Setup.zip"},
      {std::string("Setup\0.zip", 10), "Setup"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.file_name + " / " + r.name);
    EXPECT_FALSE(destination_name_matching(r.file_name, r.name));
  }
}

TEST(XdgDownloadDir, ReadsTheDesktopsOwnName) {
  struct Case {
    const char* what;
    const char* file;
    const char* expected;  // relative to the home folder, or absolute; null: none
  };
  const Case cases[] = {
      {"Russian desktop",
       "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n", "Загрузки"},
      {"absolute path", "XDG_DOWNLOAD_DIR=\"/data/dl\"\n", "/data/dl"},
      {"comments and indentation",
       "# XDG_DOWNLOAD_DIR=\"$HOME/old\"\n  XDG_DOWNLOAD_DIR=\"$HOME/new\"\n", "new"},
      {"escaped quote", "XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\"\n", "a\"b"},
      {"the last line wins", "XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n",
       "two"},
      {"the home folder itself means none", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", nullptr},
      {"a relative path is ignored", "XDG_DOWNLOAD_DIR=\"dl\"\n", nullptr},
      {"unquoted is ignored", "XDG_DOWNLOAD_DIR=$HOME/dl\n", nullptr},
      {"unterminated quote", "XDG_DOWNLOAD_DIR=\"$HOME/dl\n", nullptr},
      {"no such line", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", nullptr},
      {"empty file", "", nullptr},
      {"not UTF-8", "XDG_DOWNLOAD_DIR=\"$HOME/\xFF\"\n", nullptr},
      {"a doubled separator stays in home", "XDG_DOWNLOAD_DIR=\"$HOME//x\"\n", "x"},
      {"dots within home", "XDG_DOWNLOAD_DIR=\"$HOME/a/../b/./c/\"\n", "b/c"},
      {"out of home through $HOME", "XDG_DOWNLOAD_DIR=\"$HOME/../other\"\n", nullptr},
      {"out of home, an earlier line stands",
       "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\nXDG_DOWNLOAD_DIR=\"$HOME/a/../../..\"\n", "dl"},
      {"empty", "XDG_DOWNLOAD_DIR=\"\"\n", nullptr},
  };
  const fs::path home = "/home/анна";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dir = xdg_download_dir(c.file, home);
    if (!c.expected) {
      EXPECT_FALSE(dir) << *dir;
      continue;
    }
    ASSERT_TRUE(dir);
    const fs::path expected =
        c.expected[0] == '/' ? utf8_path(c.expected) : home / utf8_path(c.expected);
    EXPECT_EQ(*dir, expected);
  }
}

}  // namespace
}  // namespace lumikon
