// Runs the built executable, copied beside a test loader_config.json, with no display.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.hpp"
#include "run_program.hpp"
#include "sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using lumikon::test::RunResult;

RunResult run(const fs::path& exe, const std::vector<std::string>& args, const fs::path& out) {
  return lumikon::test::run_program(exe, args, out);
}

// The program under test keeps its own file name (".exe" on Windows).
const fs::path EXE_NAME = fs::path(DOWNLOADER_EXE).filename();

fs::path utf8_path(const char* text) {
  const std::string s(text);
  return fs::path(std::u8string(s.begin(), s.end()));
}

struct Case {
  const char* name;
  std::optional<std::string> config;  // nothing: no loader_config.json at all
  std::vector<std::string> args;
  int expected_status;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SelfTestSwitch : public lumikon::test::SandboxedTest<::testing::TestWithParam<Case>> {};
using SelfTestLookup = lumikon::test::SandboxedTest<>;

TEST_P(SelfTestSwitch, ExitStatusAndSilence) {
  const Case& c = GetParam();
  const fs::path exe = root() / EXE_NAME;
  fs::copy_file(DOWNLOADER_EXE, exe);
  if (c.config) std::ofstream(root() / "loader_config.json", std::ios::binary) << *c.config;

  const RunResult r = run(exe, c.args, root() / "output.txt");
  EXPECT_EQ(r.status, c.expected_status);
  EXPECT_EQ(r.output, "") << "the self-check prints nothing";
}

const std::string kWindows = R"({"FIXED_PLATFORM": "windows"})";
const std::string kMac = R"({"FIXED_PLATFORM": "mac"})";

// An installed layout: <prefix>/bin/lumikon-downloader and the packaged config in
// <prefix>/share/lumikon-downloader. The file beside the program, when it holds JSON, wins.
// Windows and macOS never look in share/: there the packaged config is beside the .exe, or
// inside the bundle.
TEST_F(SelfTestLookup, TheConfigBesideTheProgramWinsOverThePackagedOne) {
  struct Row {
    const char* what;
    std::optional<std::string> beside;
    std::optional<std::string> packaged;
    int expected_status;
    int expected_without_share;
  };
  const Row rows[] = {
      {"windows beside, mac packaged", kWindows, kMac, 0, 0},
      {"mac beside, windows packaged", kMac, kWindows, 1, 1},
      {"nothing beside, windows packaged", std::nullopt, kWindows, 0, 1},
      {"broken beside, windows packaged", "{", kWindows, 0, 1},
      {"empty object beside, windows packaged", "{}", kWindows, 1, 1},
  };
#if defined(_WIN32) || defined(__APPLE__)
  constexpr bool READS_SHARE = false;
#else
  constexpr bool READS_SHARE = true;
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path prefix = root() / row.what;
    const fs::path bin = prefix / "bin";
    const fs::path share = prefix / "share" / "lumikon-downloader";
    fs::create_directories(bin);
    fs::create_directories(share);
    fs::copy_file(DOWNLOADER_EXE, bin / EXE_NAME);
    if (row.beside) std::ofstream(bin / "loader_config.json", std::ios::binary) << *row.beside;
    if (row.packaged)
      std::ofstream(share / "loader_config.json", std::ios::binary) << *row.packaged;
    const RunResult r = run(bin / EXE_NAME, {"--self-test-windows"}, prefix / "output.txt");
    EXPECT_EQ(r.status, READS_SHARE ? row.expected_status : row.expected_without_share);
    EXPECT_EQ(r.output, "");
  }
}

// Customers unpack the program into folders named in their own language: the lookup beside
// the program must survive a path that is not ASCII (UTF-16 on Windows).
TEST_F(SelfTestLookup, CyrillicFoldersKeepTheExitStatus) {
  struct Row {
    const char* folder;
    std::optional<std::string> config;
    int expected_status;
  };
  const Row rows[] = {
      {"Загрузки/ЛУМИКОН 1.2", kWindows, 0},
      {"Загрузки/ЛУМИКОН 1.2 без настроек", std::nullopt, 1},
      {"Рабочий стол/Программа для Mac", kMac, 1},
      {"Папка «ёжик» №1/ещё глубже",
       R"({"FIXED_PLATFORM": "windows", "API_URL": "https://пример.рф/api"})", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    const fs::path folder = root() / utf8_path(row.folder);
    fs::create_directories(folder);
    fs::copy_file(DOWNLOADER_EXE, folder / EXE_NAME);
    if (row.config) std::ofstream(folder / "loader_config.json", std::ios::binary) << *row.config;
    const RunResult r = run(folder / EXE_NAME, {"--self-test-windows"}, folder / "output.txt");
    EXPECT_EQ(r.status, row.expected_status);
    EXPECT_EQ(r.output, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfTestSwitch,
    ::testing::Values(
        Case{"no_config_fails", std::nullopt, {"--self-test-windows"}, 1},
        Case{"windows_with_default_url_passes", kWindows, {"--self-test-windows"}, 0},
        Case{"capitals_and_spaces_normalised",
             R"({"FIXED_PLATFORM": " WINDOWS "})",
             {"--self-test-windows"},
             0},
        Case{"mac_fails", R"({"FIXED_PLATFORM": "mac"})", {"--self-test-windows"}, 1},
        Case{"plain_http_loopback_fails",
             R"({"FIXED_PLATFORM": "windows", "API_URL": "http://localhost:8080/lumikon-api"})",
             {"--self-test-windows"},
             1},
        Case{"capital_scheme_fails",
             R"({"FIXED_PLATFORM": "windows", "API_URL": "HTTPS://downloads.example.com/x"})",
             {"--self-test-windows"},
             1},
        Case{"https_with_spaces_passes",
             R"({"FIXED_PLATFORM": "windows", "API_URL": "  https://d.example.com/x  "})",
             {"--self-test-windows"},
             0},
        Case{"broken_config_fails", "{\"FIXED_PLATFORM\": ", {"--self-test-windows"}, 1},
        Case{
            "switch_after_other_arguments", kWindows, {"--verbose", "x", "--self-test-windows"}, 0},
        Case{"switch_before_other_arguments",
             kWindows,
             {"--self-test-windows", "--geometry", "1"},
             0},
        Case{"switch_among_others_still_fails_on_mac",
             R"({"FIXED_PLATFORM": "mac"})",
             {"-a", "--self-test-windows", "-b"},
             1}),
    lumikon::test::by_name);

}  // namespace
