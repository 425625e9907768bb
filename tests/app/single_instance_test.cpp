// The real program started more than once for one user: the second start hands over to the
// running window and ends; a start after a crash opens its window as usual.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path EXE_NAME = fs::path(DOWNLOADER_EXE).filename();

// A started program, ended by its PID unless it has ended by itself.
class Started {
 public:
  Started(const fs::path& exe, const std::vector<std::string>& args, const fs::path& runtime_dir,
          const fs::path& out)
      : pid_(lumikon::test::spawn_program(
            exe, args, out,
            {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime_dir.string()})) {}
  ~Started() { end(SIGTERM); }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit status once it has ended within `limit`; nothing while it still runs.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int wstatus = 0;
      const pid_t done = waitpid(pid_, &wstatus, WNOHANG);
      if (done == pid_) {
        pid_ = 0;
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  void end(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

class SecondStart : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("lumikon-second-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(DOWNLOADER_EXE, exe());
    // No request is made before Continue; the address reaches nothing all the same.
    std::ofstream(dir_ / "loader_config.json")
        << R"({"FIXED_PLATFORM": "mac", "API_URL": "https://127.0.0.1:9/api"})";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path runtime() const { return dir_ / "run"; }
  fs::path exe() const { return dir_ / EXE_NAME; }

  std::unique_ptr<Started> start(const std::vector<std::string>& args, const char* out) {
    auto program = std::make_unique<Started>(exe(), args, runtime(), dir_ / out);
    EXPECT_TRUE(program->started());
    return program;
  }

  // The window's start is done once it holds the lock (QLockFile writes the holder's PID on
  // its first line) and its socket is there to be asked; it listens right after taking the lock.
  bool serving(const Started& program) {
    for (auto waited = 0ms; waited < 15s; waited += 20ms) {
      std::ifstream lock(runtime() / "lumikon-downloader.lock");
      std::string holder;
      if (std::getline(lock, holder) && holder == std::to_string(program.pid()) &&
          fs::exists(runtime() / "lumikon-downloader.socket"))
        return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  fs::path dir_;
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
    crashed->end(SIGKILL);  // its lock and socket stay behind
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
