// The real program started more than once for one user: the second start hands over to the
// running window and ends; a start after a crash opens its window as usual.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.hpp"
#include "sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumikon::test::StartedProgram;

const fs::path EXE_NAME = fs::path(DOWNLOADER_EXE).filename();

// The start's per-user runtime folder, where the one-window lock lives, and the socket beside it.
std::vector<std::string> runtime_environment(const fs::path& folder) {
  return lumikon::test::runtime_folder_environment(folder);
}

class SecondStart : public lumikon::test::SandboxedTest<> {
 protected:
  void SetUp() override {
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(DOWNLOADER_EXE, exe());
    // No request is made before Continue; the address reaches nothing all the same.
    std::ofstream(root() / "loader_config.json")
        << R"({"FIXED_PLATFORM": "mac", "API_URL": "https://127.0.0.1:9/api"})";
  }
  fs::path runtime() const { return root() / "run"; }
  fs::path exe() const { return root() / EXE_NAME; }

  std::unique_ptr<StartedProgram> start(const std::vector<std::string>& args, const char* out) {
    std::vector<std::string> env = runtime_environment(runtime());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    auto program = std::make_unique<StartedProgram>(exe(), args, root() / out, env);
    EXPECT_TRUE(program->started());
    return program;
  }

  // The window's start is done once it holds the lock (QLockFile writes the holder's PID on
  // its first line) and its socket is there to be asked; it listens right after taking the lock.
  bool serving(const StartedProgram& program) {
    for (auto waited = 0ms; waited < 30s; waited += 20ms) {
      if (lock_holder() == std::to_string(program.id()) &&
          lumikon::test::local_socket_visible(runtime(), "lumikon-downloader.socket"))
        return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Read and closed at once: on Windows an open reader keeps a crashed start's lock from being
  // removed by the next start.
  std::string lock_holder() const {
    std::ifstream lock(runtime() / "lumikon-downloader.lock");
    std::string holder;
    std::getline(lock, holder);
    return holder;
  }
};

TEST_F(SecondStart, EndsWithZeroWhileTheFirstKeepsItsWindow) {
  auto first = start({}, "first.txt");
  ASSERT_TRUE(serving(*first));
  for (int later = 1; later <= 2; ++later) {
    SCOPED_TRACE(later);
    auto second = start({}, "second.txt");
    EXPECT_EQ(second->wait(10s), std::optional<int>(0));
  }
  EXPECT_EQ(first->wait(300ms), std::nullopt) << "the first window is still open";
}

TEST_F(SecondStart, TheSelfCheckStillAnswersWhileAWindowRuns) {
  auto first = start({}, "first.txt");
  ASSERT_TRUE(serving(*first));
  // The packaged config is fixed to Mac: the check fails with 1 rather than handing over.
  auto check = start({"--self-test-windows"}, "check.txt");
  EXPECT_EQ(check->wait(10s), std::optional<int>(1));
  EXPECT_EQ(first->wait(300ms), std::nullopt);
}

TEST_F(SecondStart, AfterACrashTheNextStartOpensItsWindow) {
  {
    auto crashed = start({}, "crashed.txt");
    ASSERT_TRUE(serving(*crashed));
    crashed->kill();  // its lock and socket stay behind
  }
  ASSERT_TRUE(fs::exists(runtime() / "lumikon-downloader.lock"));
  auto next = start({}, "next.txt");
  ASSERT_TRUE(serving(*next));
  EXPECT_EQ(next->wait(1s), std::nullopt) << "the next start keeps its window open";
  // And it is the one that later starts hand over to.
  auto later = start({}, "later.txt");
  EXPECT_EQ(later->wait(10s), std::optional<int>(0));
  EXPECT_EQ(next->wait(300ms), std::nullopt);
}

}  // namespace
