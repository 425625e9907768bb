// The flow: progress, the preparation sequence, the Continue and ordering buttons, the pump.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "case_names.hpp"
#include "service/support_log/support_log.hpp"
#include "service/support_log/support_log_file.hpp"
#include "tests/flow/code_cases.hpp"
#include "tests/flow/progress_cases.hpp"
#include "tests/flow/saved_path.hpp"
#include "tests/ui/window_support.hpp"
#include "ui/qt_text.hpp"

namespace lumikon {
namespace {

TEST(SetProgress, ClampsShowsTheIntegerPartAndKeepsAnAbsentStatus) {
  TestWindow t;
  DownloaderApp& w = *t;
  for (const ProgressCase& row : PROGRESS_CASES) {
    SCOPED_TRACE(row.value);
    if (row.status)
      Probe::_set_progress(w, row.value, qs(*row.status));
    else
      Probe::_set_progress(w, row.value);
    EXPECT_DOUBLE_EQ(Probe::progress_value(w).get(), row.shown);
    EXPECT_EQ(Probe::percent_value(w).get(), QLatin1String(row.percent));
    EXPECT_EQ(Probe::status_value(w).get(), qs(row.status_after));
    EXPECT_EQ(Probe::progress(w)->value(), std::lround(row.shown * 10));
  }
}

TEST(Preparation, EachStepSetsItsValuesAndArmsTheNext) {
  TestWindow t;
  DownloaderApp& w = *t;
  QTimer* prepare = Probe::prepare_timer(w);
  QTimer* poll = Probe::poll_timer(w);
  EXPECT_TRUE(poll->isActive());
  EXPECT_TRUE(poll->isSingleShot());
  EXPECT_EQ(poll->interval(), 100);
  EXPECT_TRUE(prepare->isActive());
  EXPECT_TRUE(prepare->isSingleShot());
  EXPECT_EQ(prepare->interval(), 250);

  Probe::_prepare_step_one(w);
  EXPECT_EQ(Probe::progress_value(w).get(), 18);
  EXPECT_EQ(Probe::percent_value(w).get(), QStringLiteral("18%"));
  EXPECT_EQ(Probe::status_value(w).get(), qs("Проверяем систему…"));
  EXPECT_TRUE(prepare->isActive());
  EXPECT_EQ(prepare->interval(), 350);

  Probe::_prepare_step_two(w);
  EXPECT_EQ(Probe::progress_value(w).get(), 34);
  EXPECT_EQ(Probe::status_value(w).get(), qs("Определяем подходящую версию…"));
  EXPECT_TRUE(prepare->isActive());
  EXPECT_EQ(prepare->interval(), 350);

  Probe::_prepare_complete(w);
  EXPECT_EQ(Probe::progress_value(w).get(), 50);
  EXPECT_EQ(Probe::percent_value(w).get(), QStringLiteral("50%"));
  EXPECT_EQ(Probe::status_value(w).get(), qs("Версия для Windows готова. Введите код доступа"));
  EXPECT_EQ(w.focusWidget(), Probe::code_entry(w));
  // The last step, run by its timer, arms nothing more.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !prepare->isActive(); }, 2000));
  QTest::qWait(400);
  EXPECT_FALSE(prepare->isActive());
  EXPECT_EQ(Probe::progress_value(w).get(), 50);
}

// One platform choice and the ready text it should give. An empty fixed value leaves the choice to
// the host and the radio buttons, while a non-empty one decides it whatever the host is.
struct ReadyCase {
  const char* fixed;
  HostKind host;
  const char* platform_at_the_time;  // null: leave the value as it is
  const char* status;
};

TEST(Preparation, LastStepNamesThePlatformChosenAtThatMoment) {
  const ReadyCase table[] = {
      {"", HostKind::windows, nullptr, "Версия для Windows готова. Введите код доступа"},
      {"", HostKind::mac, nullptr, "Версия для Mac готова. Введите код доступа"},
      {"", HostKind::mac, "windows", "Версия для Windows готова. Введите код доступа"},
      {"", HostKind::other, "mac", "Версия для Mac готова. Введите код доступа"},
      {"mac", HostKind::windows, nullptr, "Версия для Mac готова. Введите код доступа"},
      {"windows", HostKind::mac, nullptr, "Версия для Windows готова. Введите код доступа"},
  };
  for (const ReadyCase& row : table) {
    SCOPED_TRACE(row.status);
    TestWindow t({"https://api.example/x", "", row.fixed}, row.host);
    DownloaderApp& w = *t;
    if (row.platform_at_the_time) {
      auto* radio = w.findChild<QRadioButton*>(QLatin1String(row.platform_at_the_time) +
                                               QStringLiteral("_radio"));
      ASSERT_NE(radio, nullptr);
      radio->click();
    }
    Probe::_prepare_complete(w);
    EXPECT_EQ(Probe::status_value(w).get(), qs(row.status));
  }
}

TEST(Preparation, RunsOnItsTimersInOrder) {
  TestWindow t;
  DownloaderApp& w = *t;
  QElapsedTimer clock;
  clock.start();
  std::vector<std::pair<QString, qint64>> seen;
  // The list is expected to open with the initial text, which no preparation step sets. That is
  // why three steps give four entries.
  Probe::status_value(w).observe([&](const QString& s) { seen.emplace_back(s, clock.elapsed()); });
  w.show();
  // The three delays add up to 950 ms. The 5 second limit only leaves room for a slow machine and
  // does not slow a normal run, because the wait ends as soon as the fourth text arrives.
  EXPECT_TRUE(QTest::qWaitFor([&] { return seen.size() == 4; }, 5000));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].first, qs("Подготовка загрузки…"));
  EXPECT_EQ(seen[1].first, qs("Проверяем систему…"));
  EXPECT_EQ(seen[2].first, qs("Определяем подходящую версию…"));
  EXPECT_EQ(seen[3].first, qs("Версия для Windows готова. Введите код доступа"));
  // Coarse timers may fire up to 5 % early, never sooner.
  EXPECT_GE(seen[1].second, 250 * 95 / 100);
  // Integer division rounds the bound down: 350 * 95 / 100 is 332 ms, and the 250 ms step gives
  // 237. Only lower bounds are checked, since a loaded machine may fire a timer late by any
  // amount.
  EXPECT_GE(seen[2].second - seen[1].second, 350 * 95 / 100);
  EXPECT_GE(seen[3].second - seen[2].second, 350 * 95 / 100);
  EXPECT_EQ(Probe::progress_value(w).get(), 50);
  EXPECT_EQ(w.focusWidget(), Probe::code_entry(w));
}

class CodeLength : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CodeLength, FiveCodePointsAfterTrimmingAreEnough) {
  const CodeCase& c = GetParam();
  TestWindow t;
  DownloaderApp& w = *t;
  Probe::_prepare_complete(w);
  type_text(Probe::code_entry(w), qs(c.typed));
  ASSERT_EQ(Probe::code_value(w).get(), qs(c.typed));
  Probe::activate_button(w)->click();

  if (!c.sent) {
    ASSERT_EQ(t.dialogs->shown.size(), 1u);
    EXPECT_EQ(t.dialogs->shown[0],
              (ShownDialog{"warning", qs("Код доступа"), qs("Введите полученный код доступа")}));
    EXPECT_TRUE(t.launcher->activations.empty());
    EXPECT_FALSE(Probe::busy(w));
    EXPECT_TRUE(Probe::activate_button(w)->isEnabled());
    EXPECT_EQ(Probe::status_value(w).get(), qs("Версия для Windows готова. Введите код доступа"));
  } else {
    EXPECT_TRUE(t.dialogs->shown.empty());
    ASSERT_EQ(t.launcher->activations.size(), 1u);
    EXPECT_EQ(t.launcher->activations[0].code, c.sent);
    EXPECT_EQ(t.launcher->activations[0].platform_name, "windows");
    EXPECT_TRUE(Probe::busy(w));
    EXPECT_FALSE(Probe::activate_button(w)->isEnabled());
    EXPECT_EQ(Probe::progress_value(w).get(), 50);
    EXPECT_EQ(Probe::status_value(w).get(), qs("Проверяем код доступа…"));
  }
  EXPECT_EQ(Probe::code_entry(w)->text(), qs(c.typed));  // the entry is never cleared
}

INSTANTIATE_TEST_SUITE_P(Table, CodeLength, ::testing::ValuesIn(CODE_CASES), test::by_name);

TEST(Activate, DoesNothingWhileBusy) {
  TestWindow t;
  DownloaderApp& w = *t;
  Probe::code_value(w).set(QStringLiteral("ABCDE"));
  Probe::_activate(w);
  ASSERT_EQ(t.launcher->activations.size(), 1u);
  Probe::code_value(w).set(QStringLiteral("x"));  // would draw the warning if examined
  Probe::_activate(w);
  EXPECT_EQ(t.launcher->activations.size(), 1u);
  EXPECT_TRUE(t.dialogs->shown.empty());
}

TEST(Activate, SendsTheChosenOrTheFixedPlatformAndTheSharedState) {
  {
    TestWindow t({"http://127.0.0.1:9/api", "", ""}, HostKind::windows);
    DownloaderApp& w = *t;
    w.findChild<QRadioButton*>(QStringLiteral("mac_radio"))->click();
    Probe::code_value(w).set(QStringLiteral("ABCDE"));
    Probe::_activate(w);
    ASSERT_EQ(t.launcher->activations.size(), 1u);
    EXPECT_EQ(t.launcher->activations[0].platform_name, "mac");
    // The worker shares the window's queue and configuration.
    const ServiceEnvironment& env = t.launcher->environments[0];
    EXPECT_EQ(env.events.get(), &Probe::events(w));
    EXPECT_EQ(env.config.get(), &Probe::config_data(w));
    EXPECT_TRUE(env.home_dir.empty());
  }
  {
    TestWindow t({"http://127.0.0.1:9/api", "", "windows"}, HostKind::mac);
    DownloaderApp& w = *t;
    Probe::code_value(w).set(QStringLiteral("ABCDE"));
    Probe::_activate(w);
    ASSERT_EQ(t.launcher->activations.size(), 1u);
    EXPECT_EQ(t.launcher->activations[0].platform_name, "windows");
  }
}

TEST(Activate, EnterInTheEntryDoesNothing) {
  TestWindow t;
  DownloaderApp& w = *t;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QLineEdit* entry = Probe::code_entry(w);
  entry->setFocus();
  QTest::keyClicks(entry, QStringLiteral("ABCDE"));
  // Return and the keypad Enter are separate keys in Qt, so both are tried. Neither may act as a
  // press of Continue.
  QTest::keyClick(entry, Qt::Key_Return);
  QTest::keyClick(entry, Qt::Key_Enter);
  // A short turn of the event loop lets anything the keys may have queued run before the checks
  // look for its effects.
  QTest::qWait(20);
  EXPECT_TRUE(t.launcher->activations.empty());
  EXPECT_TRUE(t.dialogs->shown.empty());
  EXPECT_FALSE(Probe::busy(w));
  EXPECT_EQ(entry->text(), QStringLiteral("ABCDE"));
}

TEST(Activate, PressedBeforeThePreparationEndsTheRemainingStepsStillRun) {
  TestWindow t;
  DownloaderApp& w = *t;
  Probe::code_value(w).set(QStringLiteral("ABCDE"));
  Probe::_activate(w);
  EXPECT_EQ(t.launcher->activations.size(), 1u);
  Probe::_prepare_step_one(w);
  EXPECT_EQ(Probe::progress_value(w).get(), 18);
  EXPECT_EQ(Probe::status_value(w).get(), qs("Проверяем систему…"));
  EXPECT_TRUE(Probe::busy(w));
}

// One event handled from the Activating state.
struct DispatchCase {
  const char* name;
  WorkerEvent event;
  // The fields from here to dialog describe the window after the event has been handled, not the
  // event itself. A progress of 112.5, for example, is expected here as 100.
  double progress;
  const char* percent;
  const char* status;
  bool busy_after;
  std::optional<ShownDialog> dialog;
  std::size_t downloads_started;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

class PollEvents : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(PollEvents, DispatchesByName) {
  const DispatchCase& c = GetParam();
  TestWindow t;
  DownloaderApp& w = *t;
  Probe::code_value(w).set(QStringLiteral("ABCDE"));
  Probe::_activate(w);
  ASSERT_TRUE(Probe::busy(w));
  Probe::poll_timer(w)->stop();

  Probe::events(w).put(c.event);
  Probe::_poll_events(w);

  EXPECT_DOUBLE_EQ(Probe::progress_value(w).get(), c.progress);
  EXPECT_EQ(Probe::percent_value(w).get(), QLatin1String(c.percent));
  EXPECT_EQ(Probe::status_value(w).get(), qs(c.status));
  EXPECT_EQ(Probe::busy(w), c.busy_after);
  EXPECT_EQ(Probe::activate_button(w)->isEnabled(), !c.busy_after);
  EXPECT_TRUE(Probe::telegram_button(w)->isEnabled());
  if (c.dialog) {
    ASSERT_EQ(t.dialogs->shown.size(), 1u);
    EXPECT_EQ(t.dialogs->shown[0], *c.dialog);
  } else {
    EXPECT_TRUE(t.dialogs->shown.empty());
  }
  ASSERT_EQ(t.launcher->downloads.size(), c.downloads_started);
  if (c.downloads_started) {
    EXPECT_EQ(t.launcher->downloads[0], std::get<DownloadEvent>(c.event).descriptor);
    EXPECT_EQ(t.launcher->environments.back().events.get(), &Probe::events(w));
  }
  EXPECT_EQ(Probe::code_entry(w)->text(), QStringLiteral("ABCDE"));
  // The pump drained the queue and armed itself again.
  EXPECT_FALSE(Probe::events(w).try_take().has_value());
  EXPECT_TRUE(Probe::poll_timer(w)->isActive());
  EXPECT_EQ(Probe::poll_timer(w)->interval(), 100);
}

const DownloadDescriptor kDescriptor = {{"download_url", "http://127.0.0.1:9/f"},
                                        {"file_name", "Setup.zip"},
                                        {"file_size", 3},
                                        {"session_token", "t"}};

INSTANTIATE_TEST_SUITE_P(
    Table, PollEvents,
    ::testing::Values(
        DispatchCase{"download", DownloadEvent{kDescriptor}, 51, "51%",
                     "Код принят. Начинаем загрузку…", true, std::nullopt, 1},
        DispatchCase{"progress", ProgressEvent{73.6, "Скачано 3.0 МБ из 4.0 МБ"}, 73.6, "73%",
                     "Скачано 3.0 МБ из 4.0 МБ", true, std::nullopt, 0},
        DispatchCase{"progress_past_the_end", ProgressEvent{112.5, "x"}, 100, "100%", "x", true,
                     std::nullopt, 0},
        DispatchCase{
            "complete", CompleteEvent{test::SAVED}, 100, "100%", "ЛУМИКОН успешно загружен", false,
            ShownDialog{"saved", qs("Загрузка завершена"),
                        qs("ЛУМИКОН сохранён в папку Загрузки:\n") + qs(test::SAVED_SHOWN)},
            0},
        DispatchCase{"error", ErrorEvent{"Не удалось связаться с сервисом загрузки"}, 50, "50%",
                     "Введите код доступа для продолжения", false,
                     ShownDialog{"error", qs("Не удалось загрузить"),
                                 qs("Не удалось связаться с сервисом загрузки")},
                     0},
        DispatchCase{"error_with_markup", ErrorEvent{"<img src=x> & <b>"}, 50, "50%",
                     "Введите код доступа для продолжения", false,
                     ShownDialog{"error", qs("Не удалось загрузить"), qs("<img src=x> & <b>")}, 0}),
    test::by_name);

// What a screen reader is told as the window goes through a download, in order: the window
// hands on each announcement the flow makes, once, and announces before a dialog opens.
TEST(Announcements, TheStatusLineIsToldOnceForEachChangeButNotForEachBlock) {
  TestWindow t;
  DownloaderApp& w = *t;
  Probe::prepare_timer(w)->stop();
  Probe::poll_timer(w)->stop();
  Probe::_prepare_complete(w);
  Probe::code_value(w).set(QStringLiteral("ABCDE"));
  Probe::_activate(w);
  std::vector<QString> said_when_dialog_opened;
  t.dialogs->while_open = [&](const ShownDialog&) { said_when_dialog_opened = *t.said; };
  Probe::events(w).put(DownloadEvent{kDescriptor});
  for (int block = 1; block <= 40; ++block)
    Probe::events(w).put(ProgressEvent{50.0 + block * 0.25, "Скачано " + std::to_string(block)});
  Probe::events(w).put(ProgressEvent{60.0, "Связь прервалась, продолжаем загрузку…", true});
  Probe::events(w).put(ProgressEvent{60.25, "Скачано 41"});
  Probe::events(w).put(CompleteEvent{test::SAVED});
  Probe::_poll_events(w);
  const std::vector<QString> expected = {
      qs("Версия для Windows готова. Введите код доступа"),
      qs("Проверяем код доступа…"),
      qs("Код принят. Начинаем загрузку…"),
      qs("Скачано 20"),  // a tenth of the file
      qs("Скачано 40"),
      qs("Связь прервалась, продолжаем загрузку…"),
      qs("Скачано 41"),
      qs("ЛУМИКОН успешно загружен"),
  };
  EXPECT_EQ(*t.said, expected);
  EXPECT_EQ(said_when_dialog_opened, expected) << "told before the dialog takes the reader";
  // Drawing again tells nothing new.
  Probe::_set_progress(w, 100);
  EXPECT_EQ(t.said->size(), expected.size());
}

TEST(PollEvents, EventsWaitInOrderWhileADialogIsOpen) {
  TestWindow t;
  DownloaderApp& w = *t;
  Probe::code_value(w).set(QStringLiteral("ABCDE"));
  Probe::_activate(w);
  Probe::prepare_timer(w)->stop();  // only the pump moves the bar here
  std::vector<double> progress_seen;
  Probe::progress_value(w).observe([&](double v) { progress_seen.push_back(v); });
  progress_seen.clear();

  // While the first dialog is open the event loop keeps running, well past the pump's
  // interval, and a worker posts one more event.
  bool pump_armed_during_dialog = true;
  std::vector<QString> status_during_dialog;
  t.dialogs->while_open = [&](const ShownDialog&) {
    status_during_dialog.push_back(Probe::status_value(w).get());
    if (status_during_dialog.size() == 1) {
      pump_armed_during_dialog = Probe::poll_timer(w)->isActive();
      Probe::events(w).put(ProgressEvent{70, "late"});
      QTest::qWait(350);
      status_during_dialog.push_back(Probe::status_value(w).get());
    }
  };
  Probe::events(w).put(ErrorEvent{"first"});
  Probe::events(w).put(ProgressEvent{60, "p"});
  Probe::events(w).put(CompleteEvent{"/tmp/Downloads/a.zip"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return t.dialogs->shown.size() == 2; }, 3000));

  EXPECT_FALSE(pump_armed_during_dialog);
  ASSERT_EQ(t.dialogs->shown.size(), 2u);
  EXPECT_EQ(t.dialogs->shown[0].kind, "error");
  EXPECT_EQ(t.dialogs->shown[0].text, QStringLiteral("first"));
  EXPECT_EQ(t.dialogs->shown[1].kind, "saved");
  // Nothing moved while the error dialog was open.
  ASSERT_GE(status_during_dialog.size(), 2u);
  EXPECT_EQ(status_during_dialog[0], qs("Введите код доступа для продолжения"));
  EXPECT_EQ(status_during_dialog[1], qs("Введите код доступа для продолжения"));
  // Afterwards: the progress event, the completion, then the late event, in that order (the
  // error's 50 was already on the bar).
  EXPECT_TRUE(QTest::qWaitFor([&] { return Probe::status_value(w).get() == qs("late"); }, 3000));
  EXPECT_EQ(progress_seen, (std::vector<double>{60, 100, 70}));
}

TEST(PollEvents, RunsOnItsOwnTimer) {
  TestWindow t;
  DownloaderApp& w = *t;
  Probe::events(w).put(ProgressEvent{64, "on time"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return Probe::progress_value(w).get() == 64; }, 2000));
  // The first event shows that the timer fires without a direct call. The second shows that it was
  // armed again afterwards, since a single-shot timer would otherwise stop after one round.
  Probe::events(w).put(ProgressEvent{65, "again"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return Probe::progress_value(w).get() == 65; }, 2000));
}

// Starts no thread: the download never launches, the activation only when asked to.
class RefusingLauncher final : public WorkerLauncher {
 public:
  explicit RefusingLauncher(bool refuse_activation) : refuse_activation_(refuse_activation) {}
  void start_activation(ServiceEnvironment, std::string, std::string) override {
    // The exception leaves on the calling thread, as a failure to create a thread would. When the
    // activation is not refused the call just returns, and the window stays busy as if a worker
    // were running.
    if (refuse_activation_) throw std::runtime_error("no thread for the activation");
  }
  void start_download(ServiceEnvironment, DownloadDescriptor) override {
    throw std::runtime_error("no thread for the download");
  }

 private:
  bool refuse_activation_;
};

struct LaunchFailureCase {
  const char* name;
  bool refuse_activation;
  const char* message;
};

TEST(PollEvents, AWorkerThatCannotStartIsReportedLikeAWorkerError) {
  const LaunchFailureCase table[] = {
      {"activation", true, "no thread for the activation"},
      {"download", false, "no thread for the download"},
  };
  for (const LaunchFailureCase& row : table) {
    SCOPED_TRACE(row.name);
    auto dialogs = std::make_shared<RecordingPresenter>();
    DownloaderOptions options;
    options.config = LoaderConfig{"http://127.0.0.1:9/api", "", ""};
    options.dialogs = dialogs;
    options.launcher = std::make_shared<RefusingLauncher>(row.refuse_activation);
    DownloaderApp w(std::move(options));
    Probe::poll_timer(w)->stop();
    Probe::code_value(w).set(QStringLiteral("ABCDE"));
    Probe::_activate(w);
    ASSERT_TRUE(Probe::busy(w));
    if (!row.refuse_activation) Probe::events(w).put(DownloadEvent{kDescriptor});
    Probe::_poll_events(w);

    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0],
              (ShownDialog{"error", qs("Не удалось загрузить"), qs(row.message)}));
    EXPECT_FALSE(Probe::busy(w));
    EXPECT_TRUE(Probe::activate_button(w)->isEnabled());
    EXPECT_EQ(Probe::progress_value(w).get(), 50);
    EXPECT_EQ(Probe::status_value(w).get(), qs("Введите код доступа для продолжения"));
  }
}

TEST(OpenTelegram, EmptyUrlExplainsASetOneOpensTheBrowser) {
  {
    TestWindow t({"https://api.example/x", "", ""});
    DownloaderApp& w = *t;
    Probe::telegram_button(w)->click();
    EXPECT_TRUE(t.opened.empty());
    ASSERT_EQ(t.dialogs->shown.size(), 1u);
    EXPECT_EQ(t.dialogs->shown[0],
              (ShownDialog{"information", qs("Telegram"),
                           qs("Контакт для заказа будет добавлен перед выпуском загрузчика.")}));
  }
  {
    TestWindow t({"https://api.example/x", "https://t.me/lumikon_orders", ""});
    DownloaderApp& w = *t;
    // Never disabled, busy or not.
    Probe::code_value(w).set(QStringLiteral("ABCDE"));
    Probe::_activate(w);
    ASSERT_TRUE(Probe::busy(w));
    EXPECT_TRUE(Probe::telegram_button(w)->isEnabled());
    Probe::telegram_button(w)->click();
    EXPECT_TRUE(t.dialogs->shown.empty());
    ASSERT_EQ(t.opened.size(), 1u);
    EXPECT_EQ(t.opened[0], QUrl(QStringLiteral("https://t.me/lumikon_orders")));
  }
}

TEST(OpenTelegram, WithoutABrowserTheLinkIsShownToBeCopied) {
  TestWindow t({"https://api.example/x", "https://t.me/lumikon_orders?start=код", ""});
  t.browser_opens = false;
  DownloaderApp& w = *t;
  Probe::telegram_button(w)->click();
  ASSERT_EQ(t.opened.size(), 1u);
  ASSERT_EQ(t.dialogs->shown.size(), 1u);
  EXPECT_EQ(t.dialogs->shown[0],
            (ShownDialog{"link", qs("Telegram"),
                         qs("Не удалось открыть браузер. Скопируйте ссылку для заказа кода и "
                            "откройте её в браузере:\nhttps://t.me/lumikon_orders?start=код")}));
  EXPECT_EQ(t.dialogs->links, std::vector<QString>{qs("https://t.me/lumikon_orders?start=код")});
}

// Disabled while it has the focus, Continue must not hand it to the ordering button, where a
// Space press would open Telegram mid-download.
TEST(Focus, LeavesADisabledContinueForTheCodeEntry) {
  struct Row {
    const char* what;
    bool by_keyboard;  // Space on the focused button, or a click
  };
  const Row table[] = {{"click", false}, {"space", true}};
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    TestWindow t;
    DownloaderApp& w = *t;
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    Probe::code_value(w).set(QStringLiteral("ABCDE"));
    Probe::activate_button(w)->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(Probe::activate_button(w)->hasFocus());
    if (row.by_keyboard)
      QTest::keyClick(Probe::activate_button(w), Qt::Key_Space);
    else
      QTest::mouseClick(Probe::activate_button(w), Qt::LeftButton);
    ASSERT_TRUE(Probe::busy(w));
    EXPECT_FALSE(Probe::activate_button(w)->isEnabled());
    EXPECT_TRUE(Probe::code_entry(w)->hasFocus()) << w.focusWidget()->objectName().toStdString();
    EXPECT_FALSE(Probe::telegram_button(w)->hasFocus());

    // Through the download and its end the focus stays where the customer can use it.
    Probe::poll_timer(w)->stop();
    Probe::events(w).put(DownloadEvent{kDescriptor});
    Probe::events(w).put(ErrorEvent{"Ошибка сервера"});
    Probe::_poll_events(w);
    EXPECT_FALSE(Probe::busy(w));
    EXPECT_FALSE(Probe::telegram_button(w)->hasFocus());
    EXPECT_TRUE(t.opened.empty()) << "nothing opened Telegram";
  }
}

// Support asks for the log: every error's details end with its place.
TEST(ErrorDetails, EndWithThePlaceOfTheSupportLog) {
  struct Row {
    const char* what;
    std::string details;
    const char* shown_before_the_log;
  };
  const Row table[] = {
      {"with a cause", "libcurl 7: Couldn't connect", "libcurl 7: Couldn't connect\n\n"},
      {"without one", "", ""},
  };
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    auto dialogs = std::make_shared<RecordingPresenter>();
    DownloaderOptions options;
    options.config = LoaderConfig{"http://127.0.0.1:9/api", "", ""};
    options.launcher = std::make_shared<RecordingLauncher>();
    options.dialogs = dialogs;
    options.sleep_bus_address = NO_BUS;
    options.service.home_dir = std::filesystem::path(home.path().toStdWString());
    DownloaderApp w(options);
    Probe::code_value(w).set(QStringLiteral("ABCDE"));
    Probe::_activate(w);
    Probe::poll_timer(w)->stop();
    Probe::events(w).put(ErrorEvent{"Не удалось связаться с сервисом загрузки", row.details});
    Probe::_poll_events(w);
    ASSERT_EQ(dialogs->error_details.size(), 1u);
    EXPECT_EQ(
        dialogs->error_details[0],
        qs(row.shown_before_the_log) + qs("Журнал для службы поддержки: ") +
            path_to_qstring(support_log_in(std::filesystem::path(home.path().toStdWString()))));
  }
}

// The download worker never learns the code from the descriptor; the window hands it on, so
// that a file name or a server message that quotes it is masked in the log as well.
TEST(DownloadStart, CarriesTheCodeThatLedToItAsASecret) {
  TestWindow t;
  DownloaderApp& w = *t;
  Probe::code_value(w).set(QStringLiteral(" ABCDE-7 "));
  Probe::_activate(w);
  Probe::poll_timer(w)->stop();
  Probe::events(w).put(DownloadEvent{kDescriptor});
  Probe::_poll_events(w);
  ASSERT_EQ(t.launcher->downloads.size(), 1u);
  const std::vector<std::string>& secrets = t.launcher->environments.back().secrets;
  EXPECT_NE(std::find(secrets.begin(), secrets.end(), "ABCDE-7"), secrets.end());
}

}  // namespace
}  // namespace lumikon
