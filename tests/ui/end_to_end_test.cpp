// The whole road against the local service: the Continue press, the activation and download
// workers on their threads, the pump, and the dialog at the end.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include <QTest>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "case_names.hpp"
#include "sandbox.hpp"
#include "test_service.hpp"
#include "tests/ui/window_support.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;
using test::Reply;
using test::Scheme;
using test::TestService;

// A home folder of the test's own.
class TempHome : public test::Sandbox {
 public:
  fs::path downloads() const { return root() / "Downloads"; }
};

Reply file_reply(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  reply.content_type = "application/zip";
  return reply;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A window with the real workers on their threads; only the dialogs are recorded.
struct LiveWindow {
  LiveWindow(const TestService& service, const fs::path& home) {
    DownloaderOptions options;
    options.config = LoaderConfig{service.base_url() + "/lumikon-api/", "", ""};
    options.host = HostKind::other;
    options.dialogs = dialogs;
    options.service.home_dir = home;
    options.service.hooks.ca_file = TestService::ca_file();
    options.sleep_bus_address = NO_BUS;
    options.service.service_timeout = std::chrono::seconds(5);
    options.service.file_timeout = std::chrono::seconds(5);
    // Two pauses, then the patience has passed: a third would come at 600 ms. The download's
    // clock moves only by its pauses, which take no real time, so a busy machine changes
    // neither how many there are nor how long the test takes.
    options.service.resume_delays = {std::chrono::milliseconds(200),
                                     std::chrono::milliseconds(200)};
    options.service.resume_delay_after = std::chrono::milliseconds(200);
    options.service.resume_patience = std::chrono::milliseconds(400);
    auto paused = std::make_shared<std::atomic<std::int64_t>>(0);
    options.service.hooks.sleep = [paused](std::chrono::milliseconds d) { *paused += d.count(); };
    options.service.hooks.now = [paused] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(paused->load()));
    };
    window = std::make_unique<DownloaderApp>(std::move(options));
    DownloaderApp& w = *window;
    Probe::status_value(w).observe([this, &w](const QString& s) {
      statuses.push_back(s);
      if (s == QString::fromUtf8("Связь прервалась, продолжаем загрузку…"))
        continue_enabled_while_resuming.push_back(Probe::activate_button(w)->isEnabled());
    });
    w.show();
  }

  // Waits for the window to say it is ready, as the user does, then types the code and
  // presses Continue. A preparation step that fired after a fast answer would draw over it.
  void continue_with(const QString& code) {
    DownloaderApp& w = *window;
    EXPECT_TRUE(QTest::qWaitFor(
        [&w] { return Probe::status_value(w).get().startsWith(QString::fromUtf8("Версия для ")); },
        15000));
    Probe::code_entry(w)->setFocus();
    type_text(Probe::code_entry(w), code);
    QTest::mouseClick(Probe::activate_button(w), Qt::LeftButton);
  }

  bool wait_for_dialog() {
    return QTest::qWaitFor([this] { return !dialogs->shown.empty(); }, 15000);
  }

  std::shared_ptr<RecordingPresenter> dialogs = std::make_shared<RecordingPresenter>();
  std::vector<QString> statuses;
  std::vector<bool> continue_enabled_while_resuming;  // at each change to the resuming text
  std::unique_ptr<DownloaderApp> window;
};

class EndToEnd : public ::testing::TestWithParam<Scheme> {};

TEST_P(EndToEnd, FromContinueToTheCompletionDialogAndTheFileOnDisk) {
  if (GetParam() == Scheme::https && !test::https_available())
    GTEST_SKIP() << test::NO_HTTPS_REASON;
  TempHome home;
  TestService service(GetParam());
  const std::string file = test::make_bytes(2 * 1048576 + 512 * 1024, 7);
  const nlohmann::json descriptor = {{"download_url", service.url("/files/setup")},
                                     {"file_name", "Setup.zip"},
                                     {"file_size", file.size()},
                                     {"sha256", test::sha256_hex(file)},
                                     {"session_token", "token-42"}};
  service.route("POST", "/lumikon-api/api/activate", Reply::json(200, descriptor.dump()));
  service.route("GET", "/files/setup", file_reply(file));
  service.route("POST", "/lumikon-api/api/complete", Reply::json(200, R"({"ok": true})"));

  LiveWindow live(service, home.root());
  DownloaderApp& w = *live.window;
  live.continue_with(qs("  ЛУМИ-2024 \u00A0"));
  EXPECT_TRUE(Probe::busy(w));
  EXPECT_FALSE(Probe::activate_button(w)->isEnabled());
  ASSERT_TRUE(live.wait_for_dialog());

  const fs::path saved = home.downloads() / "Setup.zip";
  ASSERT_EQ(live.dialogs->shown.size(), 1u);
  EXPECT_EQ(live.dialogs->shown[0], (ShownDialog{"saved", qs("Загрузка завершена"),
                                                 qs("ЛУМИКОН сохранён в папку Загрузки:\n") +
                                                     QString::fromStdString(saved.string())}));
  EXPECT_EQ(read_file(saved), file);
  EXPECT_EQ(entries(home.downloads()), std::vector<std::string>{"Setup.zip"});
  EXPECT_FALSE(Probe::busy(w));
  EXPECT_TRUE(Probe::activate_button(w)->isEnabled());
  EXPECT_EQ(Probe::progress_value(w).get(), 100);
  EXPECT_EQ(Probe::percent_value(w).get(), QStringLiteral("100%"));

  // What the user watched on the status line, after the preparation steps.
  const auto checking =
      std::find(live.statuses.begin(), live.statuses.end(), qs("Проверяем код доступа…"));
  ASSERT_NE(checking, live.statuses.end());
  std::vector<QString> road(checking, live.statuses.end());
  road.erase(std::remove_if(road.begin(), road.end(),
                            [](const QString& s) {
                              return s.startsWith(qs("Проверяем систему")) ||
                                     s.startsWith(qs("Определяем")) ||
                                     s.startsWith(qs("Версия для"));
                            }),
             road.end());
  EXPECT_EQ(road, (std::vector<QString>{
                      qs("Проверяем код доступа…"), qs("Код принят. Начинаем загрузку…"),
                      qs("Скачано 1.0 МБ из 2.5 МБ"), qs("Скачано 2.0 МБ из 2.5 МБ"),
                      qs("Скачано 2.5 МБ из 2.5 МБ"), qs("ЛУМИКОН успешно загружен")}));

  // The trimmed code and the platform went to the service; the report carried the token.
  const auto activations = service.requests("/lumikon-api/api/activate");
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(activations[0].body),
            (nlohmann::json{{"code", "ЛУМИ-2024"}, {"platform", "windows"}}));
  const auto reports = service.requests("/lumikon-api/api/complete");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].header("Authorization"), "Bearer token-42");
}

INSTANTIATE_TEST_SUITE_P(OverHttpAndHttps, EndToEnd, ::testing::Values(Scheme::http, Scheme::https),
                         [](const auto& info) {
                           return std::string(info.param == Scheme::http ? "http" : "https");
                         });

struct FailureCase {
  const char* name;
  Reply activation;  // the file route, when used, is cut short
  const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class EndToEndFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(EndToEndFailure, ShowsTheErrorAndIsReadyToTryAgain) {
  const FailureCase& c = GetParam();
  TempHome home;
  TestService service;
  Reply activation = c.activation;
  if (activation.status == 200) {
    activation.body = nlohmann::json{
        {"download_url", service.url("/files/setup")},
        {"file_name", "Setup.zip"},
        {"file_size", 3 * 1048576},
        {"session_token",
         "t"}}.dump();
  }
  service.route("POST", "/lumikon-api/api/activate", activation);
  Reply cut = file_reply(test::make_bytes(1048576 + 100));
  cut.announced_length = 3 * 1048576;
  service.route("GET", "/files/setup", cut);

  LiveWindow live(service, home.root());
  DownloaderApp& w = *live.window;
  live.continue_with(QStringLiteral("ABCDE-12345"));
  ASSERT_TRUE(live.wait_for_dialog());

  ASSERT_EQ(live.dialogs->shown.size(), 1u);
  EXPECT_EQ(live.dialogs->shown[0],
            (ShownDialog{"error", qs("Не удалось загрузить"), qs(c.message)}));
  EXPECT_FALSE(Probe::busy(w));
  EXPECT_TRUE(Probe::activate_button(w)->isEnabled());
  EXPECT_EQ(Probe::code_entry(w)->text(), QStringLiteral("ABCDE-12345"));
  EXPECT_EQ(Probe::progress_value(w).get(), 50);
  EXPECT_EQ(Probe::status_value(w).get(), qs("Введите код доступа для продолжения"));
  EXPECT_TRUE(entries(home.downloads()).empty());  // no partial file left behind
  if (c.activation.status == 200) {
    // The cut transfer went on twice before giving up; meanwhile the status line said so
    // and Continue stayed disabled.
    EXPECT_EQ(service.requests("/files/setup").size(), 3u);
    EXPECT_EQ(live.continue_enabled_while_resuming, (std::vector<bool>{false, false}));
    ASSERT_EQ(live.dialogs->error_details.size(), 1u);
    EXPECT_NE(live.dialogs->error_details[0].indexOf(QStringLiteral("libcurl")), -1);
  }

  // Continue again with the same code: a second activation goes out.
  QTest::mouseClick(Probe::activate_button(w), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return live.dialogs->shown.size() == 2; }, 15000));
  EXPECT_EQ(service.requests("/lumikon-api/api/activate").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndToEndFailure,
    ::testing::Values(FailureCase{"code_refused",
                                  Reply::json(403, R"({"detail": "Код доступа не найден"})"),
                                  "Код доступа не найден"},
                      FailureCase{"markup_in_detail",
                                  Reply::json(400, R"({"detail": "<img src=x>"})"), "<img src=x>"},
                      FailureCase{"download_cut_short", Reply::json(200, ""),
                                  "Загрузка оборвалась. Введите код и попробуйте ещё раз"}),
    test::by_name);

}  // namespace
}  // namespace lumikon
