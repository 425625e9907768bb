#include "config/config.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "case_names.hpp"
#include "sandbox.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;

const std::string kApi{DEFAULT_API_URL};
const std::string kTelegram{DEFAULT_TELEGRAM_URL};

// A program folder and a packaged resource folder in a sandbox of the test's own.
class Sandbox : public test::SandboxedTest<> {
 protected:
  void SetUp() override {
    fs::create_directories(beside());
    fs::create_directories(packaged());
  }

  fs::path beside() const { return root() / "app"; }
  fs::path packaged() const { return root() / "res"; }
  std::vector<fs::path> candidates() const {
    return {beside() / "loader_config.json", packaged() / "loader_config.json"};
  }
  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

const std::string kPackaged =
    R"({"API_URL": "https://packaged.example.net/api", "TELEGRAM_URL": "https://t.example.net/p", "FIXED_PLATFORM": "mac"})";
const LoaderConfig kPackagedConfig{"https://packaged.example.net/api", "https://t.example.net/p",
                                   "mac"};

struct FileCase {
  const char* name;
  std::optional<std::string> beside;  // nothing: no file beside the program
  LoaderConfig expected;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class LoadConfigFiles : public Sandbox, public ::testing::WithParamInterface<FileCase> {};

TEST_P(LoadConfigFiles, ReadsTheFirstCandidateThatParses) {
  const FileCase& c = GetParam();
  if (c.beside) write(candidates()[0], *c.beside);
  write(candidates()[1], kPackaged);
  EXPECT_EQ(load_config_from(candidates()), c.expected);
}

std::string deeply_nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadConfigFiles,
    ::testing::Values(
        FileCase{"missing_uses_packaged", std::nullopt, kPackagedConfig},
        FileCase{"only_fixed_platform_packaged_not_read",
                 R"({"FIXED_PLATFORM": "windows"})",
                 {kApi, kTelegram, "windows"}},
        FileCase{"empty_object_takes_defaults", "{}", {kApi, kTelegram, ""}},
        FileCase{"broken_json_uses_packaged", R"({"API_URL": )", kPackagedConfig},
        FileCase{"bom_prefixed_uses_packaged", "\xEF\xBB\xBF{\"FIXED_PLATFORM\": \"windows\"}",
                 kPackagedConfig},
        FileCase{"not_utf8_uses_packaged", "{\"FIXED_PLATFORM\": \"w\xE9ndows\"}", kPackagedConfig},
        FileCase{"empty_file_uses_packaged", "", kPackagedConfig},
        FileCase{"binary_uses_packaged", std::string("\x00\x01\x02\xFF\xFE", 5), kPackagedConfig},
        FileCase{"comments_are_not_json", "{/* c */ \"FIXED_PLATFORM\": \"windows\"}",
                 kPackagedConfig},
        FileCase{"lone_surrogate_escape_is_not_json", R"({"API_URL": "\ud800"})", kPackagedConfig},
        FileCase{"unicode_spaces_trimmed",
                 "{\"API_URL\": \"\u00A0https://a.example.org/x\u3000\", \"FIXED_PLATFORM\": "
                 "\" Windows \"}",
                 {"https://a.example.org/x", kTelegram, "Windows"}},
        FileCase{"empty_telegram_stays_empty", R"({"TELEGRAM_URL": ""})", {kApi, "", ""}},
        FileCase{"blank_telegram_trims_to_empty", R"({"TELEGRAM_URL": "  \t "})", {kApi, "", ""}},
        FileCase{"other_members_ignored",
                 R"({"EXTRA": 1, "api_url": "https://x.example"})",
                 {kApi, kTelegram, ""}},
        FileCase{"non_string_members_text_form",
                 R"({"API_URL": 12.5, "TELEGRAM_URL": true, "FIXED_PLATFORM": -3})",
                 {"12.5", "true", "-3"}},
        FileCase{"null_and_containers_are_empty",
                 R"({"API_URL": null, "TELEGRAM_URL": [1, 2], "FIXED_PLATFORM": {"a": "mac"}})",
                 {"", "", ""}},
        FileCase{"json_array_ends_search_with_defaults",
                 R"(["FIXED_PLATFORM", "mac"])",
                 {kApi, kTelegram, ""}},
        FileCase{"json_string_ends_search_with_defaults", R"("windows")", {kApi, kTelegram, ""}},
        FileCase{"deep_nesting_does_not_crash", deeply_nested(200000), {kApi, kTelegram, ""}},
        FileCase{"huge_file_skipped",
                 "{\"FIXED_PLATFORM\": \"windows\"}" + std::string(2 << 20, ' '), kPackagedConfig}),
    test::by_name);

TEST_F(Sandbox, NoFileAnywhereGivesDefaults) {
  EXPECT_EQ(load_config_from(candidates()), (LoaderConfig{kApi, kTelegram, ""}));
}

TEST_F(Sandbox, ADirectoryIsSkipped) {
  write(candidates()[1], kPackaged);
  fs::create_directory(candidates()[0]);
  EXPECT_EQ(load_config_from(candidates()), kPackagedConfig);
}

TEST_F(Sandbox, SpecialFilesAreSkippedWithoutBlocking) {
#ifdef _WIN32
  GTEST_SKIP()
      << "FIFOs, /dev/zero and symbolic links are POSIX entries (mingw-w64's C++ library "
         "makes no links); Windows reads only FILE_TYPE_DISK files, see ADirectoryIsSkipped";
#else
  write(candidates()[1], kPackaged);
  const fs::path beside_file = candidates()[0];

  ASSERT_EQ(::mkfifo(beside_file.c_str(), 0600), 0);
  EXPECT_EQ(load_config_from(candidates()), kPackagedConfig) << "FIFO with no writer";
  fs::remove(beside_file);

  fs::create_symlink("/dev/zero", beside_file);
  EXPECT_EQ(load_config_from(candidates()), kPackagedConfig) << "device";
  fs::remove(beside_file);

  fs::create_symlink(root() / "nowhere.json", beside_file);
  EXPECT_EQ(load_config_from(candidates()), kPackagedConfig) << "dangling link";
#endif
}

TEST_F(Sandbox, LinkToARegularFileIsRead) {
  write(root() / "real.json", R"({"FIXED_PLATFORM": "windows"})");
  std::error_code ec;
  fs::create_symlink(root() / "real.json", candidates()[0], ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  EXPECT_EQ(load_config_from(candidates()).FIXED_PLATFORM, "windows");
}

TEST(ProgramDir, WalksUpToTheBundleOnlyOnMac) {
  struct Case {
    const char* exe;
    HostKind host;
    const char* expected;
  } cases[] = {
      {"/Applications/X.app/Contents/MacOS/x", HostKind::mac, "/Applications"},
      {"/Users/u/Dl/Lumikon.APP/Contents/MacOS/x", HostKind::mac, "/Users/u/Dl"},
      {"/a/Outer.app/Contents/Inner.app/Contents/MacOS/x", HostKind::mac, "/a/Outer.app/Contents"},
      {"/opt/tools/x", HostKind::mac, "/opt/tools"},
      {"/opt/.app/x", HostKind::mac, "/opt/.app"},  // ".app" alone is a name, not an extension
      {"/Applications/X.app/Contents/MacOS/x", HostKind::other,
       "/Applications/X.app/Contents/MacOS"},
      {"C:/Program Files/X.app/x.exe", HostKind::windows, "C:/Program Files/X.app"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(program_dir_for(c.exe, c.host), fs::path(c.expected)) << c.exe;
  }
}

TEST_F(Sandbox, ResourceDirForEachKindOfBuild) {
  fs::create_directories(root() / "usr/bin");
  fs::create_directories(root() / "usr/share/lumikon-downloader");
  fs::create_directories(root() / "opt/bin");
  struct Case {
    fs::path exe;
    HostKind host;
    fs::path expected;
  } cases[] = {
      {"/Applications/X.app/Contents/MacOS/x", HostKind::mac,
       "/Applications/X.app/Contents/Resources"},
      {"/opt/tools/x", HostKind::mac, "/opt/tools"},
      {root() / "usr/bin/lumikon-downloader", HostKind::other,
       root() / "usr/share/lumikon-downloader"},
      {root() / "opt/bin/lumikon-downloader", HostKind::other, root() / "opt/bin"},
      {root() / "usr/bin/LumikonDownloader.exe", HostKind::windows, root() / "usr/bin"},
      {"/home/u/build/lumikon-downloader", HostKind::other, "/home/u/build"},
  };
  for (const auto& c : cases) EXPECT_EQ(resource_dir_for(c.exe, c.host), c.expected) << c.exe;
}

TEST(ExecutablePath, IsTheRunningTestBinary) {
  const fs::path exe = executable_path();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_EQ(exe.filename(), fs::path(TEST_EXE_NAME));
  EXPECT_EQ(program_dir(), exe.parent_path());
}

TEST(Platform, NormalizedAndDetected) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"windows", "windows"},
      {" Windows ", "windows"},
      {"\u00A0MAC\u3000", "mac"},
      {"linux", ""},
      {"", ""},
      {"win", ""},
      {"mac os", ""},
      {"macos", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_platform(c.input), c.expected) << c.input;

  EXPECT_EQ(detected_platform_for(HostKind::mac), "mac");
  EXPECT_EQ(detected_platform_for(HostKind::windows), "windows");
  EXPECT_EQ(detected_platform_for(HostKind::other), "windows");
#ifdef __APPLE__
  EXPECT_EQ(detected_platform(), "mac");
#else
  EXPECT_EQ(detected_platform(), "windows");  // Linux and Windows builds offer the Windows version
#endif
}

TEST(Identity, ConstantsAreExact) {
  EXPECT_EQ(APP_TITLE, "Загрузчик ЛУМИКОНА \u2014 ТОРВЕЛИН");
  EXPECT_EQ(APP_VERSION, "1.2.0");
  EXPECT_EQ(DEFAULT_API_URL.substr(0, 8), "https://");
  EXPECT_TRUE(DEFAULT_API_URL.ends_with("/lumikon-api"));
  EXPECT_EQ(DEFAULT_TELEGRAM_URL.substr(0, 8), "https://");
}

}  // namespace
}  // namespace lumikon
