// The login manager's sleep lock, asked for on a private bus of the test's own where a
// stand-in login manager hands out one end of a pipe: the lock is given back when the other
// end reads end-of-file.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QTest>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "case_names.hpp"
#include "common/unique_handle.hpp"
#include "sandbox.hpp"
#include "test_service.hpp"
#include "tests/ui/desktop/private_bus.hpp"
#include "tests/ui/window_support.hpp"
#include "ui/desktop/login_sleep_inhibitor.hpp"

namespace lumikon::test {

// org.freedesktop.login1 as far as the inhibitor uses it: Inhibit records its arguments and
// returns the write end of a fresh pipe, keeping the read end. (Outside the unnamed namespace,
// where moc's code can reach it.)
class StandInLogin : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  struct Call {
    QString what, who, why, mode;
    UniqueFd read_end;
  };

  explicit StandInLogin(const QString& address)
      : connection_(QDBusConnection::connectToBus(address, QStringLiteral("stand-in-login"))) {
    registered_ = connection_.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                                             QDBusConnection::ExportAllSlots) &&
                  connection_.registerService(QStringLiteral("org.freedesktop.login1"));
  }
  ~StandInLogin() override { QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-login")); }
  bool registered() const { return registered_; }

  std::vector<Call> calls;

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                  const QString& mode) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    calls.push_back({what, who, why, mode, UniqueFd(ends[0])});
    const UniqueFd write_end(ends[1]);
    return QDBusUnixFileDescriptor(write_end.get());  // a copy of its own
  }

 private:
  QDBusConnection connection_;
  bool registered_ = false;
};

}  // namespace lumikon::test

namespace lumikon {
namespace {

namespace fs = std::filesystem;
using test::StandInLogin;

constexpr int WAIT_MS = 5000;

using test::PrivateBus;

// The write end is gone everywhere: the lock was given back.
bool at_end_of_file(int read_end) {
  pollfd ready{read_end, POLLIN, 0};
  if (::poll(&ready, 1, 0) != 1) return false;
  char byte;
  return ::read(read_end, &byte, 1) == 0;
}

bool released(int read_end) {
  return QTest::qWaitFor([read_end] { return at_end_of_file(read_end); }, WAIT_MS);
}

// Still held after the event loop has had time to give it back.
bool still_held(int read_end) {
  QTest::qWait(150);
  return !at_end_of_file(read_end);
}

class LoginLock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    ASSERT_TRUE(login.registered());
  }

  bool wait_for_calls(std::size_t count) {
    return QTest::qWaitFor([&] { return login.calls.size() == count; }, WAIT_MS);
  }

  PrivateBus bus;
  StandInLogin login{bus.address()};
};

// h: hold, r: release, w: wait until the answer is in. `open` lists, per Inhibit call made, whether
// its lock is still held at the end.
struct StepsCase {
  const char* name;
  const char* steps;
  std::vector<bool> open;
};

void PrintTo(const StepsCase& c, std::ostream* os) { *os << c.name; }

class LoginLockSteps : public LoginLock, public ::testing::WithParamInterface<StepsCase> {};

TEST_P(LoginLockSteps, OneLockPerHoldUntilItsRelease) {
  const StepsCase& c = GetParam();
  LoginSleepInhibitor inhibitor(bus.address(), qs("кто"), qs("зачем"));
  for (const char* step = c.steps; *step != '\0'; ++step) {
    if (*step == 'h') inhibitor.hold();
    if (*step == 'r') inhibitor.release();
    if (*step == 'w') {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !inhibitor.awaiting_answer(); }, WAIT_MS));
    }
  }
  QTest::qWait(100);  // a second call, were one made, would be in by now
  ASSERT_EQ(login.calls.size(), c.open.size());
  for (std::size_t i = 0; i < c.open.size(); ++i) {
    SCOPED_TRACE(i);
    if (c.open[i])
      EXPECT_TRUE(still_held(login.calls[i].read_end.get()));
    else
      EXPECT_TRUE(released(login.calls[i].read_end.get()));
  }
  EXPECT_EQ(inhibitor.held(), !c.open.empty() && c.open.back());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoginLockSteps,
    ::testing::Values(StepsCase{"held", "hw", {true}},
                      StepsCase{"held_twice_asks_once", "hwhw", {true}},
                      StepsCase{"held_twice_before_the_answer", "hhw", {true}},
                      StepsCase{"released", "hwr", {false}},
                      StepsCase{"held_twice_released_once", "hwhwr", {false}},
                      StepsCase{"released_before_the_answer", "hrw", {false}},
                      StepsCase{"held_again_before_the_answer", "hrhw", {true}},
                      StepsCase{"held_again_after_release", "hwrhw", {false, true}},
                      StepsCase{"release_without_hold", "r", {}}),
    test::by_name);

TEST_F(LoginLock, AsksForASleepLockThatBlocksInTheWindowsTexts) {
  LoginSleepInhibitor inhibitor(bus.address(), qs("Загрузчик ЛУМИКОНА"), qs("Идёт загрузка"));
  inhibitor.hold();
  ASSERT_TRUE(wait_for_calls(1));
  EXPECT_EQ(login.calls[0].what, QStringLiteral("sleep"));
  EXPECT_EQ(login.calls[0].who, qs("Загрузчик ЛУМИКОНА"));
  EXPECT_EQ(login.calls[0].why, qs("Идёт загрузка"));
  EXPECT_EQ(login.calls[0].mode, QStringLiteral("block"));
}

TEST_F(LoginLock, DestroyedWhileHeldGivesItBack) {
  auto inhibitor = std::make_unique<LoginSleepInhibitor>(bus.address(), qs("кто"), qs("зачем"));
  inhibitor->hold();
  ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor->held(); }, WAIT_MS));
  inhibitor.reset();
  EXPECT_TRUE(released(login.calls.at(0).read_end.get()));
}

const DownloadDescriptor kDescriptor = {{"download_url", "http://127.0.0.1:9/f"},
                                        {"file_name", "Setup.zip"},
                                        {"file_size", 3},
                                        {"session_token", "t"}};

// How the download ends for the window.
struct EndCase {
  const char* name;
  enum { complete, error, close_window, destroy_window } end;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class WindowLock : public LoginLock, public ::testing::WithParamInterface<EndCase> {};

TEST_P(WindowLock, TakenWhenTheDownloadStartsAndGivenBackWhenItEnds) {
  const EndCase& c = GetParam();
  auto t = std::make_unique<TestWindow>(LoaderConfig{"http://127.0.0.1:9/api", "", "windows"},
                                        HostKind::other, bus.address().toStdString());
  DownloaderApp& w = **t;
  w.show();
  Probe::poll_timer(w)->stop();
  Probe::code_value(w).set(QStringLiteral("ABCDE"));
  Probe::_activate(w);
  QTest::qWait(100);
  EXPECT_TRUE(login.calls.empty()) << "the check of the code is no download yet";

  Probe::events(w).put(DownloadEvent{kDescriptor});
  Probe::_poll_events(w);
  ASSERT_EQ(t->launcher->downloads.size(), 1u);
  ASSERT_TRUE(wait_for_calls(1));
  EXPECT_EQ(login.calls[0].who, qs("Загрузчик ЛУМИКОНА"));
  EXPECT_EQ(login.calls[0].why, qs("Идёт загрузка ЛУМИКОНА"));
  const int lock = login.calls[0].read_end.get();

  Probe::events(w).put(ProgressEvent{60, "Скачано"});
  Probe::_poll_events(w);
  EXPECT_TRUE(still_held(lock)) << "progress keeps the computer awake";

  switch (c.end) {
    case EndCase::complete:
      Probe::events(w).put(CompleteEvent{"/tmp/Downloads/Setup.zip"});
      Probe::_poll_events(w);
      break;
    case EndCase::error:
      Probe::events(w).put(ErrorEvent{"Не удалось"});
      Probe::_poll_events(w);
      break;
    case EndCase::close_window:
      w.close();
      break;
    case EndCase::destroy_window:
      t.reset();
      break;
  }
  EXPECT_TRUE(released(lock));
  EXPECT_EQ(login.calls.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowLock,
                         ::testing::Values(EndCase{"complete", EndCase::complete},
                                           EndCase{"error", EndCase::error},
                                           EndCase{"window_closed", EndCase::close_window},
                                           EndCase{"window_destroyed", EndCase::destroy_window}),
                         test::by_name);

// A bus without a login manager (a desktop without logind): the download runs as before and
// nothing is shown but its completion.
TEST(WindowLockWithoutLoginManager, TheDownloadWorksAndNothingIsShown) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
  const test::Sandbox sandbox;
  const fs::path& home = sandbox.root();
  test::TestService service;
  const std::string file = test::make_bytes(1048576 + 100, 3);
  test::Reply file_reply;
  file_reply.body = file;
  file_reply.content_type = "application/zip";
  service.route("GET", "/files/setup", file_reply);
  service.route("POST", "/api/activate",
                test::Reply::json(200, nlohmann::json{{"download_url", service.url("/files/setup")},
                                                      {"file_name", "Setup.zip"},
                                                      {"file_size", file.size()},
                                                      {"sha256", test::sha256_hex(file)},
                                                      {"session_token", "t"}}
                                           .dump()));
  service.route("POST", "/api/complete", test::Reply::json(200, R"({"ok": true})"));

  DownloaderOptions options;
  options.config = LoaderConfig{service.base_url(), "", "windows"};
  auto dialogs = std::make_shared<RecordingPresenter>();
  options.dialogs = dialogs;
  options.service.home_dir = home;
  options.sleep_bus_address = bus.address().toStdString();
  DownloaderApp w(std::move(options));
  w.show();
  Probe::code_value(w).set(QStringLiteral("ABCDE"));
  Probe::_activate(w);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs->shown.empty(); }, 15000));
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].kind, "saved");
  EXPECT_EQ(dialogs->shown[0].title, qs("Загрузка завершена"));
  EXPECT_TRUE(fs::exists(home / "Downloads" / "Setup.zip"));
  EXPECT_FALSE(Probe::busy(w));
}

}  // namespace
}  // namespace lumikon

#include "sleep_inhibitor_test.moc"
