// The window's ways of reaching a customer who has put it aside: the taskbar button's progress
// and the alert before the last dialog of a download.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "case_names.hpp"
#include "tests/ui/window_support.hpp"

namespace lumikon {

static void PrintTo(const TaskbarCall& c, std::ostream* os) {
  *os << "{" << static_cast<int>(c.state) << ", " << c.per_mille << "}";
}

namespace {

const DownloadDescriptor DESCRIPTOR = {{"download_url", "http://127.0.0.1:9/f"},
                                       {"file_name", "Setup.zip"},
                                       {"file_size", 4},
                                       {"session_token", "t"}};

// A window whose activation has been accepted, the preparation out of the way.
void start_activation(DownloaderApp& w) {
  Probe::prepare_timer(w)->stop();
  Probe::poll_timer(w)->stop();
  Probe::code_value(w).set(QStringLiteral("ABCDE"));
  Probe::_activate(w);
  ASSERT_TRUE(Probe::busy(w));
}

struct TaskbarSequence {
  const char* name;
  std::vector<WorkerEvent> events;
  std::vector<TaskbarCall> calls;
};

void PrintTo(const TaskbarSequence& c, std::ostream* os) { *os << c.name; }

class WindowTaskbar : public ::testing::TestWithParam<TaskbarSequence> {};

TEST_P(WindowTaskbar, ShowsEachChangeOnceOnTheWindowsOwnButton) {
  const TaskbarSequence& c = GetParam();
  TestWindow t;
  DownloaderApp& w = *t;
  w.show();
  start_activation(w);
  // Nothing is asked of the system before there is a download to show.
  EXPECT_TRUE(t.taskbar_windows.empty());
  for (const WorkerEvent& event : c.events) Probe::events(w).put(event);
  Probe::_poll_events(w);
  EXPECT_EQ(*t.taskbar_calls, c.calls);
  EXPECT_EQ(t.taskbar_windows, std::vector<std::uintptr_t>{static_cast<std::uintptr_t>(w.winId())});
}

using S = TaskbarState;

INSTANTIATE_TEST_SUITE_P(
    Table, WindowTaskbar,
    ::testing::Values(
        TaskbarSequence{"complete",
                        {DownloadEvent{DESCRIPTOR}, ProgressEvent{50, "a"},
                         ProgressEvent{62.5, "b"}, ProgressEvent{62.5, "b again"},
                         ProgressEvent{100, "c"}, CompleteEvent{"/tmp/Downloads/Setup.zip"}},
                        {{S::normal, 0}, {S::normal, 250}, {S::normal, 1000}, {S::none, 0}}},
        TaskbarSequence{"resumed",
                        {DownloadEvent{DESCRIPTOR}, ProgressEvent{75, "a"},
                         ProgressEvent{75, "wait", true}, ProgressEvent{75, "a"},
                         ProgressEvent{87.5, "b"}, CompleteEvent{"/tmp/Downloads/Setup.zip"}},
                        {{S::normal, 0},
                         {S::normal, 500},
                         {S::paused, 500},
                         {S::normal, 500},
                         {S::normal, 750},
                         {S::none, 0}}},
        // Red while the failure's dialog is open, blank once it has been closed.
        TaskbarSequence{
            "failed",
            {DownloadEvent{DESCRIPTOR}, ProgressEvent{60, "a"}, ProgressEvent{60, "wait", true},
             ErrorEvent{"обрыв"}},
            {{S::normal, 0}, {S::normal, 200}, {S::paused, 200}, {S::error, 200}, {S::none, 0}}}),
    test::by_name);

TEST(WindowTaskbar, IsRedWhileTheFailureIsShown) {
  TestWindow t;
  DownloaderApp& w = *t;
  w.show();
  start_activation(w);
  std::vector<TaskbarCall> during_dialog;
  t.dialogs->while_open = [&](const ShownDialog&) { during_dialog = *t.taskbar_calls; };
  Probe::events(w).put(ErrorEvent{"неверный код"});
  Probe::_poll_events(w);
  EXPECT_EQ(during_dialog, (std::vector<TaskbarCall>{{S::error, 1000}}));
  EXPECT_EQ(t.taskbar_calls->back(), (TaskbarCall{S::none, 0}));
}

struct AlertCase {
  const char* name;
  bool window_active;
  WorkerEvent last_event;
  std::size_t alerts;
};

void PrintTo(const AlertCase& c, std::ostream* os) { *os << c.name; }

class WindowAlert : public ::testing::TestWithParam<AlertCase> {};

TEST_P(WindowAlert, OnlyAWindowPutAsideAsksForAttentionBeforeTheDialog) {
  const AlertCase& c = GetParam();
  TestWindow t;
  DownloaderApp& w = *t;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  // Another window comes to the front: the customer has turned to something else.
  QWidget other;
  if (!c.window_active) {
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_FALSE(w.isActiveWindow());
  }
  start_activation(w);
  Probe::events(w).put(DownloadEvent{DESCRIPTOR});
  Probe::events(w).put(ProgressEvent{75, "a"});
  Probe::_poll_events(w);
  EXPECT_TRUE(t.alerts.empty());  // progress alone never asks

  Probe::events(w).put(c.last_event);
  Probe::_poll_events(w);
  ASSERT_EQ(t.dialogs->shown.size(), 1u);
  ASSERT_EQ(t.alerts.size(), c.alerts);
  if (c.alerts == 1) {
    EXPECT_EQ(t.alerts[0], &w);
    EXPECT_EQ(t.dialogs_before_alert[0], 0u);  // before the dialog
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowAlert,
    ::testing::Values(AlertCase{"complete_behind", false, CompleteEvent{"/tmp/a.zip"}, 1},
                      AlertCase{"failed_behind", false, ErrorEvent{"обрыв"}, 1},
                      AlertCase{"complete_in_front", true, CompleteEvent{"/tmp/a.zip"}, 0},
                      AlertCase{"failed_in_front", true, ErrorEvent{"обрыв"}, 0}),
    test::by_name);

TEST(WindowAlert, TheCustomersOwnMistakesNeverAsk) {
  // The short-code warning answers a press in the window itself.
  TestWindow t;
  DownloaderApp& w = *t;
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  Probe::code_value(w).set(QStringLiteral("x"));
  Probe::_activate(w);
  ASSERT_EQ(t.dialogs->shown.size(), 1u);
  EXPECT_TRUE(t.alerts.empty());
}

}  // namespace
}  // namespace lumikon
