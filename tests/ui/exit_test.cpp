// Closing the window in the middle of a download ends the process at once with status 0.
#include <chrono>
#include <filesystem>

#include <QProcess>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "case_names.hpp"
#include "sandbox.hpp"
#include "test_service.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;
using test::Reply;
using test::TestService;

struct ExitCase {
  const char* name;
  enum { stalled, streaming, cut } file;  // streaming: as fast as loopback goes
  const char* close_at;                   // the status line's start when the window closes
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class CloseDuringDownload : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CloseDuringDownload, EndsWithStatusZeroWithinASecond) {
  const ExitCase& c = GetParam();
  const test::Sandbox sandbox;
  const fs::path& home = sandbox.root();

  TestService service;
  Reply file;
  file.content_type = "application/zip";
  std::uint64_t size = 0;
  if (c.file == ExitCase::stalled) {
    file.body = test::make_bytes(4 * 1048576);
    file.stall_after = 1048576 + 4096;
    file.stall = std::chrono::seconds(30);
    size = file.body.size();
  } else if (c.file == ExitCase::cut) {
    // Every connection ends after the first block: the worker waits to go on.
    file.body = test::make_bytes(1048576 + 4096);
    file.announced_length = 4 * 1048576;
    size = *file.announced_length;
  } else {
    file.body = test::make_bytes(1048576);
    file.chunked = true;
    file.endless = true;
    size = std::uint64_t{1} << 30;
  }
  service.route("GET", "/file", file);
  service.route("POST", "/api/activate",
                Reply::json(200, nlohmann::json{{"download_url", service.url("/file")},
                                                {"file_name", "Setup.zip"},
                                                {"file_size", size},
                                                {"session_token", "t"}}
                                     .dump()));

  QProcess driver;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  driver.setProcessEnvironment(env);
  driver.start(QStringLiteral(EXIT_DRIVER),
               {QString::fromStdString(service.base_url()), QString::fromStdString(home.string()),
                QString::fromUtf8(c.close_at)});
  ASSERT_TRUE(driver.waitForStarted(5000));

  QByteArray line;
  while (!line.contains('\n') && driver.waitForReadyRead(15000))
    line += driver.readAllStandardOutput();
  ASSERT_TRUE(line.startsWith("closing ")) << line.toStdString();
  const std::chrono::steady_clock::time_point closing{
      std::chrono::nanoseconds(line.mid(8).trimmed().toLongLong())};

  ASSERT_TRUE(driver.waitForFinished(5000));
  const auto took = std::chrono::steady_clock::now() - closing;
  EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(driver.exitCode(), 0);
  EXPECT_LT(took, std::chrono::seconds(1))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // The window was closed mid-transfer: the partial file is still there, the final name is not.
  EXPECT_TRUE(fs::exists(home / "Downloads" / "Setup.zip.part"));
  EXPECT_FALSE(fs::exists(home / "Downloads" / "Setup.zip"));
}

INSTANTIATE_TEST_SUITE_P(Table, CloseDuringDownload,
                         ::testing::Values(ExitCase{"stalled", ExitCase::stalled, "Скачано"},
                                           ExitCase{"streaming", ExitCase::streaming, "Скачано"},
                                           ExitCase{"waiting_to_resume", ExitCase::cut,
                                                    "Связь прервалась"}),
                         test::by_name);

}  // namespace
}  // namespace lumikon
