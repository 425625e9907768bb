// The flow on its own: no widget, no QApplication, no display.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.hpp"
#include "flow/download_flow.hpp"

#include "tests/flow/code_cases.hpp"
#include "tests/flow/progress_cases.hpp"
#include "tests/flow/saved_path.hpp"

namespace lumikon {

// Readable failures for the effects.
static void PrintTo(const ShowDialog& d, std::ostream* os) {
  *os << "ShowDialog{" << static_cast<int>(d.kind) << ", \"" << d.title << "\", \"" << d.text
      << "\", \"" << d.details << "\", alert " << d.alert << "}";
}
static void PrintTo(const StartActivation& a, std::ostream* os) {
  *os << "StartActivation{\"" << a.code << "\", \"" << a.platform_name << "\"}";
}
static void PrintTo(const StartDownload& d, std::ostream* os) {
  *os << "StartDownload{" << d.descriptor.dump() << "}";
}
static void PrintTo(const OpenUrl& o, std::ostream* os) { *os << "OpenUrl{\"" << o.url << "\"}"; }

namespace {

constexpr const char* READY_WINDOWS = "Версия для Windows готова. Введите код доступа";
constexpr const char* CHECKING = "Проверяем код доступа…";

// A flow that has finished its preparation, as the window is once the user can type.
DownloadFlow ready_flow() {
  DownloadFlow flow;
  flow.prepare_step_one();
  flow.prepare_step_two();
  flow.prepare_complete("windows");
  return flow;
}

// A flow waiting on the activation worker.
DownloadFlow activated_flow() {
  DownloadFlow flow = ready_flow();
  EXPECT_TRUE(std::holds_alternative<StartActivation>(flow.activate("ABCDE", "windows")));
  EXPECT_TRUE(flow.view().busy);
  return flow;
}

TEST(DownloadFlow, StartsAtZeroPreparingAndFree) {
  const DownloadFlow flow;
  EXPECT_EQ(flow.view().progress, 0.0);
  EXPECT_EQ(flow.view().percent, "0%");
  EXPECT_EQ(flow.view().status, "Подготовка загрузки…");
  EXPECT_FALSE(flow.view().busy);
  EXPECT_TRUE(flow.view().continue_enabled());
}

TEST(DownloadFlowProgress, ClampsShowsTheIntegerPartAndKeepsAnAbsentStatus) {
  DownloadFlow flow;
  for (const ProgressCase& row : PROGRESS_CASES) {
    SCOPED_TRACE(row.value);
    if (row.status)
      flow.set_progress(row.value, std::string(*row.status));
    else
      flow.set_progress(row.value);
    EXPECT_DOUBLE_EQ(flow.view().progress, row.shown);
    EXPECT_EQ(flow.view().percent, row.percent);
    EXPECT_EQ(flow.view().status, row.status_after);
    EXPECT_FALSE(flow.view().busy);
  }
}

struct PreparationCase {
  const char* platform_name;
  const char* ready_status;
};

TEST(DownloadFlowPreparation, StepsSetTheirValuesAndTheLastNamesThePlatform) {
  const PreparationCase table[] = {
      {"windows", READY_WINDOWS},
      {"mac", "Версия для Mac готова. Введите код доступа"},
      // Only "mac" is Mac; the window never passes anything else, and Windows is the fallback.
      {"", READY_WINDOWS},
      {"MAC", READY_WINDOWS},
  };
  for (const PreparationCase& row : table) {
    SCOPED_TRACE(row.platform_name);
    DownloadFlow flow;
    flow.prepare_step_one();
    EXPECT_EQ(flow.view().progress, DownloadFlow::PROGRESS_STEP_ONE);
    EXPECT_EQ(flow.view().percent, "18%");
    EXPECT_EQ(flow.view().status, "Проверяем систему…");
    flow.prepare_step_two();
    EXPECT_EQ(flow.view().progress, DownloadFlow::PROGRESS_STEP_TWO);
    EXPECT_EQ(flow.view().percent, "34%");
    EXPECT_EQ(flow.view().status, "Определяем подходящую версию…");
    flow.prepare_complete(row.platform_name);
    EXPECT_EQ(flow.view().progress, DownloadFlow::PROGRESS_READY);
    EXPECT_EQ(flow.view().percent, "50%");
    EXPECT_EQ(flow.view().status, row.ready_status);
    EXPECT_FALSE(flow.view().busy);
  }
}

TEST(DownloadFlowPreparation, StepsAfterAnEarlyPressLeaveTheFlowBusy) {
  DownloadFlow flow;
  ASSERT_TRUE(std::holds_alternative<StartActivation>(flow.activate("ABCDE", "mac")));
  flow.prepare_step_one();
  EXPECT_EQ(flow.view().status, "Проверяем систему…");
  flow.prepare_complete("mac");
  EXPECT_TRUE(flow.view().busy);
  EXPECT_FALSE(flow.view().continue_enabled());
}

class DownloadFlowCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(DownloadFlowCode, FiveCodePointsAfterTrimmingAreEnough) {
  const CodeCase& c = GetParam();
  DownloadFlow flow = ready_flow();
  const FlowEffect effect = flow.activate(c.typed, "mac");
  if (!c.sent) {
    EXPECT_EQ(effect, FlowEffect(ShowDialog{DialogKind::warning, "Код доступа",
                                            "Введите полученный код доступа"}));
    EXPECT_FALSE(flow.view().busy);
    EXPECT_TRUE(flow.view().continue_enabled());
    EXPECT_EQ(flow.view().progress, DownloadFlow::PROGRESS_READY);
    EXPECT_EQ(flow.view().status, READY_WINDOWS);
  } else {
    EXPECT_EQ(effect, FlowEffect(StartActivation{c.sent, "mac"}));
    EXPECT_TRUE(flow.view().busy);
    EXPECT_FALSE(flow.view().continue_enabled());
    EXPECT_EQ(flow.view().progress, DownloadFlow::PROGRESS_READY);
    EXPECT_EQ(flow.view().percent, "50%");
    EXPECT_EQ(flow.view().status, CHECKING);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DownloadFlowCode, ::testing::ValuesIn(CODE_CASES), test::by_name);
// Typed into the window, a tab would move the focus: this one is the flow's alone.
INSTANTIATE_TEST_SUITE_P(Controls, DownloadFlowCode,
                         ::testing::Values(CodeCase{"tabs_and_newlines_trimmed", "\t\nabcd\r\n",
                                                    nullptr}),
                         test::by_name);

TEST(DownloadFlowActivate, IgnoresEveryPressWhileBusy) {
  DownloadFlow flow = activated_flow();
  // Neither a second activation nor the short-code warning while the first one runs.
  for (const char* typed : {"ABCDE", "x", ""}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(flow.activate(typed, "windows"), FlowEffect{});
    EXPECT_TRUE(flow.view().busy);
    EXPECT_EQ(flow.view().status, CHECKING);
  }
}

// What one worker event does to a flow waiting on its workers.
struct EventCase {
  const char* name;
  WorkerEvent event;
  double progress;
  const char* percent;
  const char* status;
  bool busy_after;
  FlowEffect effect;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class DownloadFlowEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(DownloadFlowEvents, SetTheViewAndAskForTheirEffect) {
  const EventCase& c = GetParam();
  DownloadFlow flow = activated_flow();
  EXPECT_EQ(flow.handle(c.event), c.effect);
  EXPECT_DOUBLE_EQ(flow.view().progress, c.progress);
  EXPECT_EQ(flow.view().percent, c.percent);
  EXPECT_EQ(flow.view().status, c.status);
  EXPECT_EQ(flow.view().busy, c.busy_after);
  EXPECT_EQ(flow.view().continue_enabled(), !c.busy_after);

  // Continue starts a new activation exactly when the event has ended the previous one.
  const FlowEffect next = flow.activate("FGHIJ", "windows");
  if (c.busy_after)
    EXPECT_EQ(next, FlowEffect{});
  else
    EXPECT_EQ(next, FlowEffect(StartActivation{"FGHIJ", "windows"}));
}

using test::SAVED;
using test::SAVED_SHOWN;

const DownloadDescriptor DESCRIPTOR = {{"download_url", "http://127.0.0.1:9/f"},
                                       {"file_name", "Setup.zip"},
                                       {"file_size", 3},
                                       {"session_token", "t"}};

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFlowEvents,
    ::testing::Values(
        EventCase{"download", DownloadEvent{DESCRIPTOR}, DownloadFlow::PROGRESS_ACCEPTED, "51%",
                  "Код принят. Начинаем загрузку…", true, StartDownload{DESCRIPTOR}},
        EventCase{"download_of_any_json", DownloadEvent{nullptr}, 51, "51%",
                  "Код принят. Начинаем загрузку…", true, StartDownload{nullptr}},
        EventCase{"progress", ProgressEvent{73.6, "Скачано 3.0 МБ из 4.0 МБ"}, 73.6, "73%",
                  "Скачано 3.0 МБ из 4.0 МБ", true, std::monostate{}},
        EventCase{"progress_past_the_end", ProgressEvent{112.5, "x"}, 100, "100%", "x", true,
                  std::monostate{}},
        EventCase{"progress_below_zero", ProgressEvent{-3, "y"}, 0, "0%", "y", true,
                  std::monostate{}},
        EventCase{"progress_nan", ProgressEvent{std::numeric_limits<double>::quiet_NaN(), "z"}, 0,
                  "0%", "z", true, std::monostate{}},
        EventCase{"complete", CompleteEvent{SAVED}, DownloadFlow::PROGRESS_DONE, "100%",
                  "ЛУМИКОН успешно загружен", false,
                  ShowDialog{DialogKind::information, "Загрузка завершена",
                             std::string("ЛУМИКОН сохранён в папку Загрузки:\n") + SAVED_SHOWN, "",
                             SAVED, true}},
        EventCase{"error", ErrorEvent{"Не удалось связаться с сервисом загрузки"},
                  DownloadFlow::PROGRESS_READY, "50%", "Введите код доступа для продолжения", false,
                  ShowDialog{DialogKind::error,
                             "Не удалось загрузить",
                             "Не удалось связаться с сервисом загрузки",
                             "",
                             {},
                             true}},
        EventCase{"error_with_details",
                  ErrorEvent{"Загрузка оборвалась", "libcurl 18: x; HTTP 206"},
                  DownloadFlow::PROGRESS_READY, "50%", "Введите код доступа для продолжения", false,
                  ShowDialog{DialogKind::error,
                             "Не удалось загрузить",
                             "Загрузка оборвалась",
                             "libcurl 18: x; HTTP 206",
                             {},
                             true}},
        EventCase{
            "error_with_markup", ErrorEvent{"<img src=x> & <b>"}, 50, "50%",
            "Введите код доступа для продолжения", false,
            ShowDialog{
                DialogKind::error, "Не удалось загрузить", "<img src=x> & <b>", "", {}, true}}),
    test::by_name);

TEST(DownloadFlowEvents, AnErrorAfterProgressReturnsTheBarToReady) {
  DownloadFlow flow = activated_flow();
  flow.handle(DownloadEvent{DESCRIPTOR});
  flow.handle(ProgressEvent{88, "почти"});
  flow.handle(ErrorEvent{"обрыв"});
  EXPECT_EQ(flow.view().progress, DownloadFlow::PROGRESS_READY);
  EXPECT_EQ(flow.view().percent, "50%");
  EXPECT_FALSE(flow.view().busy);
}

// What the taskbar button shows after each event: the state and the transfer's own share of
// the bar in thousandths (the bar's 50..100).
struct TaskbarStep {
  WorkerEvent event;
  TaskbarState state;
  int per_mille;
};

struct TaskbarCase {
  const char* name;
  std::vector<TaskbarStep> steps;
};

void PrintTo(const TaskbarCase& c, std::ostream* os) { *os << c.name; }

class DownloadFlowTaskbar : public ::testing::TestWithParam<TaskbarCase> {};

TEST_P(DownloadFlowTaskbar, FollowsTheDownloadAndGoesBlankWhenDone) {
  const TaskbarCase& c = GetParam();
  DownloadFlow flow = ready_flow();
  EXPECT_EQ(flow.view().taskbar, TaskbarState::none);
  flow.activate("ABCDE", "windows");
  // The activation is no download yet.
  EXPECT_EQ(flow.view().taskbar, TaskbarState::none);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE(i);
    flow.handle(c.steps[i].event);
    EXPECT_EQ(flow.view().taskbar, c.steps[i].state);
    EXPECT_EQ(flow.view().taskbar_per_mille, c.steps[i].per_mille);
  }
  // A failure stays red until its dialog has been closed; then, as after a completion, the
  // button is blank until the next download.
  flow.dialog_closed();
  EXPECT_EQ(flow.view().taskbar, TaskbarState::none);
  flow.activate("ABCDE", "windows");
  EXPECT_EQ(flow.view().taskbar, TaskbarState::none);
}

const DownloadDescriptor FILE_DESCRIPTOR = {{"download_url", "http://127.0.0.1:9/f"},
                                            {"file_name", "Setup.zip"},
                                            {"file_size", 4},
                                            {"session_token", "t"}};

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFlowTaskbar,
    ::testing::Values(TaskbarCase{"complete",
                                  {{DownloadEvent{FILE_DESCRIPTOR}, TaskbarState::normal, 0},
                                   {ProgressEvent{50, "0"}, TaskbarState::normal, 0},
                                   {ProgressEvent{62.5, "1"}, TaskbarState::normal, 250},
                                   {ProgressEvent{99.9996, "2"}, TaskbarState::normal, 1000},
                                   {ProgressEvent{100, "3"}, TaskbarState::normal, 1000},
                                   {CompleteEvent{"/tmp/Setup.zip"}, TaskbarState::none, 0}}},
                      TaskbarCase{"resumed",
                                  {{DownloadEvent{FILE_DESCRIPTOR}, TaskbarState::normal, 0},
                                   {ProgressEvent{75, "1"}, TaskbarState::normal, 500},
                                   {ProgressEvent{75, "wait", true}, TaskbarState::paused, 500},
                                   {ProgressEvent{75, "wait", true}, TaskbarState::paused, 500},
                                   {ProgressEvent{87.5, "2"}, TaskbarState::normal, 750},
                                   {CompleteEvent{"/tmp/Setup.zip"}, TaskbarState::none, 0}}},
                      TaskbarCase{"failed_while_waiting",
                                  {{DownloadEvent{FILE_DESCRIPTOR}, TaskbarState::normal, 0},
                                   {ProgressEvent{60, "1"}, TaskbarState::normal, 200},
                                   {ProgressEvent{60, "wait", true}, TaskbarState::paused, 200},
                                   {ErrorEvent{"обрыв"}, TaskbarState::error, 200}}},
                      TaskbarCase{"failed_before_the_first_byte",
                                  {{DownloadEvent{FILE_DESCRIPTOR}, TaskbarState::normal, 0},
                                   {ErrorEvent{"нет места"}, TaskbarState::error, 1000}}},
                      TaskbarCase{"activation_refused",
                                  {{ErrorEvent{"код"}, TaskbarState::error, 1000}}},
                      TaskbarCase{"odd_values_stay_on_the_bar",
                                  {{DownloadEvent{FILE_DESCRIPTOR}, TaskbarState::normal, 0},
                                   {ProgressEvent{112.5, "x"}, TaskbarState::normal, 1000},
                                   {ProgressEvent{-3, "y"}, TaskbarState::normal, 0},
                                   {ProgressEvent{std::numeric_limits<double>::quiet_NaN(), "z"},
                                    TaskbarState::normal, 0},
                                   {CompleteEvent{"/tmp/Setup.zip"}, TaskbarState::none, 0}}}),
    test::by_name);

TEST(DownloadFlowTaskbar, OnlyAFailureWaitsForItsDialog) {
  // Closing any other dialog leaves the button as it is.
  DownloadFlow flow = activated_flow();
  flow.handle(DownloadEvent{FILE_DESCRIPTOR});
  flow.handle(ProgressEvent{75, "1"});
  flow.open_telegram("");
  flow.dialog_closed();
  EXPECT_EQ(flow.view().taskbar, TaskbarState::normal);
  EXPECT_EQ(flow.view().taskbar_per_mille, 500);
}

struct TelegramCase {
  const char* url;
  FlowEffect effect;
};

// A clock the test moves by hand.
struct ManualClock {
  std::chrono::steady_clock::time_point at{std::chrono::hours(1)};
  DownloadFlow::Clock clock() {
    return [this] { return at; };
  }
};

// One step of a download as the workers report it, and whether a screen reader is told the
// status it leaves: the step's events arrive `after` the one before.
struct AnnounceStep {
  const char* what;
  std::chrono::seconds after;
  std::optional<WorkerEvent> event;  // none: the Continue press
  bool announced;
};

ProgressEvent at_per_mille(int per_mille, bool waiting = false) {
  const double value = 50.0 + per_mille / 20.0;
  return ProgressEvent{value, "Скачано " + std::to_string(per_mille), waiting};
}

TEST(DownloadFlowAnnouncements, EachChangeTheCustomerSeesButNotEveryBlock) {
  using std::chrono::seconds;
  const AnnounceStep table[] = {
      {"the press: checking the code", seconds(0), std::nullopt, true},
      {"the code accepted, the download starts", seconds(1),
       WorkerEvent{DownloadEvent{nlohmann::json::object()}}, true},
      {"the first block", seconds(1), WorkerEvent{at_per_mille(10)}, false},
      {"just under a tenth of the file", seconds(1), WorkerEvent{at_per_mille(99)}, false},
      {"a tenth of the file", seconds(1), WorkerEvent{at_per_mille(100)}, true},
      {"the next block", seconds(1), WorkerEvent{at_per_mille(110)}, false},
      {"29 s after the last announcement", seconds(28), WorkerEvent{at_per_mille(120)}, false},
      {"30 s after the last announcement", seconds(1), WorkerEvent{at_per_mille(130)}, true},
      {"a break", seconds(1), WorkerEvent{at_per_mille(140, true)}, true},
      {"the break goes on", seconds(5), WorkerEvent{at_per_mille(140, true)}, false},
      {"resumed", seconds(5), WorkerEvent{at_per_mille(150)}, true},
      {"two blocks on", seconds(1), WorkerEvent{at_per_mille(160)}, false},
      {"a tenth past the resumption", seconds(1), WorkerEvent{at_per_mille(250)}, true},
      {"the end", seconds(1), WorkerEvent{CompleteEvent{"/tmp/x.zip"}}, true},
  };
  ManualClock time;
  DownloadFlow flow(time.clock());
  flow.prepare_complete("windows");
  ASSERT_EQ(flow.view().announcements, 1u) << "the ready line";
  EXPECT_EQ(flow.view().announcement, READY_WINDOWS);
  for (const AnnounceStep& row : table) {
    SCOPED_TRACE(row.what);
    time.at += row.after;
    const std::uint64_t before = flow.view().announcements;
    if (row.event)
      flow.handle(*row.event);
    else
      flow.activate("ABCDE", "windows");
    EXPECT_EQ(flow.view().announcements, before + (row.announced ? 1 : 0));
    if (row.announced) {
      EXPECT_EQ(flow.view().announcement, flow.view().status);
    }
  }
}

TEST(DownloadFlowAnnouncements, AFailureAndAFastFileAreToldAtMostOncePerTenth) {
  ManualClock time;
  DownloadFlow flow(time.clock());
  flow.activate("ABCDE", "windows");
  flow.handle(DownloadEvent{nlohmann::json::object()});
  const std::uint64_t started = flow.view().announcements;
  // A thousand blocks in one second: nine tenths reached, nine announcements.
  for (int per_mille = 1; per_mille < 1000; ++per_mille) flow.handle(at_per_mille(per_mille));
  EXPECT_EQ(flow.view().announcements, started + 9);
  flow.handle(ErrorEvent{"Загрузка оборвалась"});
  EXPECT_EQ(flow.view().announcements, started + 10);
  EXPECT_EQ(flow.view().announcement, "Введите код доступа для продолжения");
}

TEST(DownloadFlowTelegram, AnEmptyUrlIsExplainedASetOneOpened) {
  const TelegramCase table[] = {
      {"", ShowDialog{DialogKind::information, "Telegram",
                      "Контакт для заказа будет добавлен перед выпуском загрузчика."}},
      {"https://t.me/lumikon_orders", OpenUrl{"https://t.me/lumikon_orders"}},
  };
  for (const TelegramCase& row : table) {
    SCOPED_TRACE(row.url);
    // Busy or not: ordering a code never waits for the download.
    DownloadFlow free_flow = ready_flow();
    DownloadFlow busy_flow = activated_flow();
    EXPECT_EQ(free_flow.open_telegram(row.url), row.effect);
    EXPECT_EQ(busy_flow.open_telegram(row.url), row.effect);
    EXPECT_EQ(free_flow.view().status, READY_WINDOWS);
    EXPECT_EQ(busy_flow.view().status, CHECKING);
  }
}

}  // namespace
}  // namespace lumikon
