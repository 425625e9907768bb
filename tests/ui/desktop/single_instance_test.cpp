// One window per user: the lock, the request to the first start, a lock left by a crash.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <QCoreApplication>
#include <QLockFile>
#include <QMainWindow>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "sandbox.hpp"
#include "ui/desktop/single_instance.hpp"
#ifndef _WIN32
#include "ui/desktop/single_instance_posix.hpp"
#endif

namespace lumikon {
namespace {

namespace fs = std::filesystem;
using Claim = SingleInstance::Claim;

constexpr int WAIT_MS = 5000;

// A runtime folder of the test's own, as private as the user's.
class RuntimeFolder : public test::SandboxedTest<> {
 protected:
  void SetUp() override {
    fs::permissions(root(), fs::perms::owner_all, fs::perm_options::replace);
  }
  QString folder() const { return QString::fromStdString(root().string()); }
  fs::path lock_file() const { return root() / "lumikon-downloader.lock"; }
  fs::path socket_file() const {
    return fs::path(SingleInstance::server_name_in(folder()).toStdString());
  }
  void expect_taken_over();
  Claim claim_in_another_process() const;
};

using SingleInstanceTest = RuntimeFolder;

// A later start is another process, and the first answers it from its event loop, which runs
// here meanwhile. (On Windows the later start waits for the first to hang up, which a first in
// the asking process itself could not do.)
Claim RuntimeFolder::claim_in_another_process() const {
  QProcess later;
  later.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--claim-one-window"), folder()});
  if (!later.waitForStarted(WAIT_MS)) return Claim::unguarded;
  const bool ended =
      QTest::qWaitFor([&] { return later.state() == QProcess::NotRunning; }, 4 * WAIT_MS);
  if (!ended || later.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << "the later start did not end";
    return Claim::unguarded;
  }
  return static_cast<Claim>(later.exitCode());
}

TEST_F(SingleInstanceTest, TheFirstTakesItAndEachLaterStartAsksItForTheWindow) {
  SingleInstance first(folder());
  QSignalSpy asked(&first, &SingleInstance::show_requested);
  ASSERT_EQ(first.claim(), Claim::first);
  EXPECT_TRUE(fs::exists(lock_file()));

  for (int later = 1; later <= 2; ++later) {
    SCOPED_TRACE(later);
    EXPECT_EQ(claim_in_another_process(), Claim::other_running);
    EXPECT_TRUE(QTest::qWaitFor([&] { return asked.count() == later; }, WAIT_MS));
  }
}

TEST_F(SingleInstanceTest, AnOldLockOfARunningFirstIsNotStale) {
  SingleInstance first(folder());
  QSignalSpy asked(&first, &SingleInstance::show_requested);
  ASSERT_EQ(first.claim(), Claim::first);
  // The first window has been open for an hour. (Windows keeps a held lock from being touched
  // at all, so there it stays as new as it was.)
  std::error_code aged_error;
  fs::last_write_time(lock_file(), fs::file_time_type::clock::now() - std::chrono::hours(1),
                      aged_error);
#ifndef _WIN32
  ASSERT_FALSE(aged_error) << aged_error.message();
#endif
  EXPECT_EQ(claim_in_another_process(), Claim::other_running);
  EXPECT_TRUE(QTest::qWaitFor([&] { return asked.count() == 1; }, WAIT_MS));
}

// The next start takes the lock over and listens where the old holder did: a later start
// reaches it.
void SingleInstanceTest::expect_taken_over() {
  SingleInstance next(folder());
  QSignalSpy asked(&next, &SingleInstance::show_requested);
  if (next.claim() != Claim::first) {
    ADD_FAILURE() << "not taken over";
    return;
  }
  EXPECT_EQ(claim_in_another_process(), Claim::other_running);
  EXPECT_TRUE(QTest::qWaitFor([&] { return asked.count() == 1; }, WAIT_MS));
}

TEST_F(SingleInstanceTest, ALockAndSocketLeftByACrashAreTakenOver) {
  // A process that has ended, as a crashed first start has: this test program, listing nothing.
  QProcess gone;
  gone.setStandardOutputFile(QProcess::nullDevice());
  gone.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=-*")});
  ASSERT_TRUE(gone.waitForStarted(WAIT_MS));
  const qint64 gone_pid = gone.processId();
  ASSERT_TRUE(gone.waitForFinished(WAIT_MS));
  // A lock in QLockFile's own format, as this process would write it.
  std::string model;
  {
    QLockFile writer(QString::fromStdString((root() / "model.lock").string()));
    ASSERT_TRUE(writer.lock());
    std::ifstream in(root() / "model.lock");
    model.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Row {
    const char* what;
    std::string holder;  // the PID on the lock's first line
  };
  const Row table[] = {
      {"its process has ended", std::to_string(gone_pid)},
      // The system gave the crashed start's process ID to this start (Wine does so at once).
      {"it names this very process", std::to_string(QCoreApplication::applicationPid())},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    std::string contents = model;
    contents.replace(0, contents.find('\n'), row.holder);
    std::ofstream(lock_file(), std::ios::binary | std::ios::trunc) << contents;
    std::ofstream(socket_file()) << "";  // the crashed start's socket is still there

    expect_taken_over();
  }
}

// This process's ID in a lock written on another machine (a home folder shared over the
// network) says nothing of this process: that start may be alive, and its lock stays.
TEST_F(SingleInstanceTest, ALockOfThisProcessIdOnAnotherHostIsNotTakenOver) {
  std::string model;
  {
    QLockFile writer(QString::fromStdString((root() / "model.lock").string()));
    ASSERT_TRUE(writer.lock());
    std::ifstream in(root() / "model.lock");
    model.assign(std::istreambuf_iterator<char>(in), {});
  }
  // QLockFile's lines: the process ID, the application's name, the host's name.
  std::istringstream lines(model);
  std::string pid, application, host;
  ASSERT_TRUE(std::getline(lines, pid) && std::getline(lines, application) &&
              std::getline(lines, host));
  ASSERT_EQ(pid, std::to_string(QCoreApplication::applicationPid()));
  ASSERT_EQ(QString::fromStdString(host), SingleInstance::lock_host_name());
  const std::string elsewhere = "another-" + host;
  std::string contents = model;
  contents.replace(contents.find(host, pid.size() + application.size()), host.size(), elsewhere);
  std::ofstream(lock_file(), std::ios::binary | std::ios::trunc) << contents;

  SingleInstance next(folder());
  // Nobody answers on the socket: the start goes on unguarded, the lock left as it was.
  EXPECT_EQ(next.claim(), Claim::unguarded);
  std::ifstream in(lock_file(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), contents);
}

TEST_F(SingleInstanceTest, ALockThatNamesNoProcessIsTakenOver) {
  struct Row {
    const char* what;
    std::string contents;
  };
  const Row table[] = {
      {"empty", ""},
      {"garbage", "garbage\nnot a lock\n"},
      {"binary", std::string(64, '\xFF')},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    std::ofstream(lock_file(), std::ios::binary | std::ios::trunc) << row.contents;
    expect_taken_over();
  }
}

TEST_F(SingleInstanceTest, AGarbledLockOfARunningFirstIsNotTakenOver) {
  SingleInstance first(folder());
  QSignalSpy asked(&first, &SingleInstance::show_requested);
  ASSERT_EQ(first.claim(), Claim::first);
  // The same file, the first's own lock still on it, but no longer readable. (Windows refuses
  // the write: there the lock stays whole.)
  std::ofstream(lock_file(), std::ios::binary | std::ios::trunc) << "garbage";
  EXPECT_EQ(claim_in_another_process(), Claim::other_running);
  EXPECT_TRUE(QTest::qWaitFor([&] { return asked.count() == 1; }, WAIT_MS));
}

TEST_F(SingleInstanceTest, AFolderThatCannotHoldALockLeavesTheStartUnguarded) {
  const QString missing = QString::fromStdString((root() / "missing").string());
  for (const QString& where : {missing, QString()}) {
    SCOPED_TRACE(where.toStdString());
    SingleInstance first(where);
    EXPECT_EQ(first.claim(), Claim::unguarded);
    SingleInstance second(where);
    EXPECT_EQ(second.claim(), Claim::unguarded);
  }
}

TEST_F(SingleInstanceTest, ALockWithNoOneListeningLeavesTheStartUnguarded) {
  // The first start holds the lock but never answers: its socket is gone, or (Windows, where a
  // pipe is no file) its event loop cannot run while its own process asks.
  SingleInstance first(folder());
  ASSERT_EQ(first.claim(), Claim::first);
  fs::remove(socket_file());
  SingleInstance second(folder());
  EXPECT_EQ(second.claim(), Claim::unguarded);
}

#ifndef Q_OS_WIN
TEST_F(SingleInstanceTest, OnlyAPrivateFolderOfTheUsersOwnHoldsTheLock) {
  struct Row {
    const char* what;
    std::function<fs::path(const fs::path& dir)> make;
    uid_t owner;
    bool is_private;
  };
  const uid_t me = geteuid();
  const auto folder_with = [](fs::perms perms) {
    return [perms](const fs::path& dir) {
      fs::create_directory(dir / "f");
      fs::permissions(dir / "f", perms, fs::perm_options::replace);
      return dir / "f";
    };
  };
  const Row table[] = {
      {"the user's own, 0700", folder_with(fs::perms::owner_all), me, true},
      {"open to the group",
       folder_with(fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec), me,
       false},
      {"open to all", folder_with(fs::perms::all), me, false},
      {"another user's", folder_with(fs::perms::owner_all), me + 1, false},
      {"a link to the user's own",
       [&](const fs::path& dir) {
         folder_with(fs::perms::owner_all)(dir);
         fs::create_directory_symlink(dir / "f", dir / "link");
         return dir / "link";
       },
       me, false},
      {"a file",
       [](const fs::path& dir) {
         std::ofstream(dir / "file") << "x";
         fs::permissions(dir / "file", fs::perms::owner_all, fs::perm_options::replace);
         return dir / "file";
       },
       me, false},
      {"missing", [](const fs::path& dir) { return dir / "missing"; }, me, false},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    const fs::path case_dir = root() / row.what;
    fs::create_directory(case_dir);
    const QString path = QString::fromStdString(row.make(case_dir).string());
    EXPECT_EQ(is_private_folder(path, row.owner), row.is_private);
  }
  EXPECT_FALSE(is_private_folder(QString(), me));
}

TEST_F(SingleInstanceTest, AnUntrustedRuntimeFolderGivesWayToAPrivateOne) {
  const uid_t me = geteuid();
  const QString runtime = QString::fromStdString((root() / "runtime").string());
  fs::create_directory(root() / "runtime");
  fs::permissions(root() / "runtime", fs::perms::all, fs::perm_options::replace);
  const fs::path fallback = root() / "cache" / "lumikon-downloader";
  const QString fallback_path = QString::fromStdString(fallback.string());

  EXPECT_EQ(private_folder_for_lock(runtime, fallback_path, me), fallback_path);
  EXPECT_EQ(fs::status(fallback).permissions(), fs::perms::owner_all);
  fs::permissions(root() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_EQ(private_folder_for_lock(runtime, fallback_path, me), runtime);
  // Neither to be trusted: no guard rather than a shared one.
  fs::permissions(fallback, fs::perms::all, fs::perm_options::replace);
  fs::permissions(root() / "runtime", fs::perms::all, fs::perm_options::replace);
  EXPECT_EQ(private_folder_for_lock(runtime, fallback_path, me), QString());
}
#endif

struct FrontCase {
  const char* name;
  Qt::WindowStates before;
  bool hidden;
  Qt::WindowStates kept;  // what must still be set afterwards
};

TEST(ShowInFront, ShownUnminimizedAndActiveKeepingTheRest) {
  const FrontCase table[] = {
      {"minimized", Qt::WindowMinimized, false, Qt::WindowNoState},
      {"hidden", Qt::WindowNoState, true, Qt::WindowNoState},
      {"maximized_then_minimized", Qt::WindowMaximized | Qt::WindowMinimized, false,
       Qt::WindowMaximized},
      {"behind_others", Qt::WindowNoState, false, Qt::WindowNoState},
  };
  for (const FrontCase& row : table) {
    SCOPED_TRACE(row.name);
    QMainWindow window;
    window.setWindowState(row.before);
    if (!row.hidden) window.show();
    show_in_front(window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
    EXPECT_EQ(window.windowState() & row.kept, row.kept);
    EXPECT_TRUE(window.windowState() & Qt::WindowActive);
  }
}

}  // namespace
}  // namespace lumikon
