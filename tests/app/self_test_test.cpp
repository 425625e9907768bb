// Runs the built executable, copied beside a test loader_config.json, with no display.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The status stays -1 when the program could not be started, which matches neither 0 nor 1 and so
// fails the test.
struct RunResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Starts `exe` with `args`, no DISPLAY and no Qt platform override, and waits for it.
RunResult run(const fs::path& exe, const std::vector<std::string>& args, const fs::path& out) {
  // Owns the text of the kept variables; envp below only points into it, so it is filled
  // completely first.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // The '=' is part of each prefix, so only the exact name is dropped and a longer one such as
    // DISPLAY_X= is kept.
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        entry.rfind("QT_QPA_PLATFORM=", 0) == 0)
      continue;
    env_strings.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // The program's own path comes first, as argv[0]; the arguments under test follow from argv[1].
  std::vector<std::string> argv_strings{exe.string()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  // posix_spawn finds the end of both arrays by this null pointer, as it is given no length.
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added. Descriptor 1 must be the file before
  // it is copied to 2, or stderr would go to the test's own stdout and a message there would be
  // missed.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  RunResult result;
  // posix_spawn returns an error number instead of setting errno, so 0 means that a child exists
  // and must be waited for.
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // An exit code is taken as it is, and a signal as 128 plus its number: an abort (SIGABRT, 6)
    // gives 134, so a crash cannot pass for the expected 1.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read only after the child has ended, so its output is complete. If the file was never created,
  // the output is empty, and only the status tells that nothing ran.
  std::ifstream in(out, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  result.output = text.str();
  return result;
}

struct Case {
  const char* name;
  std::optional<std::string> config;  // nothing: no loader_config.json at all
  std::vector<std::string> args;
  int expected_status;
};

// Lets GoogleTest print a failing case by name; it is found through the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A fresh temporary folder per test.
template <typename Base>
class InTempDir : public Base {
 protected:
  // mkdtemp replaces the six X's in place and creates the folder in the same step, so it needs a
  // writable string and no two runs get the same folder. The finished name is then read back from
  // pattern.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lumikon-selftest-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // This overload throws if something cannot be removed, and GoogleTest by default reports that as
  // a failure of the test.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Joins the folder fixture with the parameter, so the cases cannot see one another's config.
class SelfTestSwitch : public InTempDir<::testing::TestWithParam<Case>> {};
using SelfTestLookup = InTempDir<::testing::Test>;

TEST_P(SelfTestSwitch, ExitStatusAndSilence) {
  const Case& c = GetParam();
  // The copy stands alone in the new folder, so a config next to the built program has no
  // influence.
  const fs::path exe = dir_ / "lumikon-downloader";
  fs::copy_file(DOWNLOADER_EXE, exe);
  // With no config the file is not created at all, which is a different case from an empty or
  // broken one.
  if (c.config) std::ofstream(dir_ / "loader_config.json", std::ios::binary) << *c.config;

  // Stdout and stderr both land in this file, so the check for silence below covers error messages
  // too.
  const RunResult r = run(exe, c.args, dir_ / "output.txt");
  EXPECT_EQ(r.status, c.expected_status);
  EXPECT_EQ(r.output, "") << "the self-check prints nothing";
}

// Without API_URL, so these cases rest on the platform alone.
const std::string kWindows = R"({"FIXED_PLATFORM": "windows"})";
const std::string kMac = R"({"FIXED_PLATFORM": "mac"})";

// An installed layout: <prefix>/bin/lumikon-downloader and the packaged config in
// <prefix>/share/lumikon-downloader. The file beside the program, when it holds JSON, wins.
TEST_F(SelfTestLookup, TheConfigBesideTheProgramWinsOverThePackagedOne) {
  // The packaged file is present in every row; the rows vary what lies beside the program.
  struct Row {
    const char* what;
    std::optional<std::string> beside;
    std::optional<std::string> packaged;
    int expected_status;
  };
  // The first two rows swap the platforms, so the status shows which file was used: 0 for windows
  // beside, 1 for mac beside. A missing file or the broken "{" falls back to the packaged one and
  // gives 0, while "{}" parses, wins and gives 1.
  const Row rows[] = {
      {"windows beside, mac packaged", kWindows, kMac, 0},
      {"mac beside, windows packaged", kMac, kWindows, 1},
      {"nothing beside, windows packaged", std::nullopt, kWindows, 0},
      {"broken beside, windows packaged", "{", kWindows, 0},
      {"empty object beside, windows packaged", "{}", kWindows, 1},
  };
  for (const Row& row : rows) {
    // Adds the row's description to failures inside the loop, which would otherwise all point to
    // the same lines.
    SCOPED_TRACE(row.what);
    // A separate prefix for each row keeps configs of earlier rows out of the lookup.
    const fs::path prefix = dir_ / row.what;
    const fs::path bin = prefix / "bin";
    const fs::path share = prefix / "share" / "lumikon-downloader";
    fs::create_directories(bin);
    fs::create_directories(share);
    fs::copy_file(DOWNLOADER_EXE, bin / "lumikon-downloader");
    if (row.beside) std::ofstream(bin / "loader_config.json", std::ios::binary) << *row.beside;
    if (row.packaged) std::ofstream(share / "loader_config.json", std::ios::binary) << *row.packaged;
    const RunResult r = run(bin / "lumikon-downloader", {"--self-test-windows"}, prefix / "output.txt");
    EXPECT_EQ(r.status, row.expected_status);
    EXPECT_EQ(r.output, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfTestSwitch,
    ::testing::Values(
        Case{"no_config_fails", std::nullopt, {"--self-test-windows"}, 1},
        Case{"windows_with_default_url_passes", kWindows, {"--self-test-windows"}, 0},
        Case{"capitals_and_spaces_normalised", R"({"FIXED_PLATFORM": " WINDOWS "})",
             {"--self-test-windows"}, 0},
        Case{"mac_fails", R"({"FIXED_PLATFORM": "mac"})", {"--self-test-windows"}, 1},
        Case{"plain_http_loopback_fails",
             R"({"FIXED_PLATFORM": "windows", "API_URL": "http://localhost:8080/lumikon-api"})",
             {"--self-test-windows"}, 1},
        Case{"capital_scheme_fails",
             R"({"FIXED_PLATFORM": "windows", "API_URL": "HTTPS://downloads.example.com/x"})",
             {"--self-test-windows"}, 1},
        Case{"https_with_spaces_passes",
             R"({"FIXED_PLATFORM": "windows", "API_URL": "  https://d.example.com/x  "})",
             {"--self-test-windows"}, 0},
        Case{"broken_config_fails", "{\"FIXED_PLATFORM\": ", {"--self-test-windows"}, 1},
        Case{"switch_after_other_arguments", kWindows, {"--verbose", "x", "--self-test-windows"},
             0},
        Case{"switch_before_other_arguments", kWindows, {"--self-test-windows", "--geometry", "1"},
             0},
        Case{"switch_among_others_still_fails_on_mac", R"({"FIXED_PLATFORM": "mac"})",
             {"-a", "--self-test-windows", "-b"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
