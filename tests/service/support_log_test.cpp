// The support log: what it keeps of each download, how it stays small, and that it never
// stands in a download's way.
#include "service/support_log.hpp"

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "raw_service.hpp"
#include "service/messages.hpp"
#include "service/workers.hpp"
#include "support.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;
using test::Sandbox;
using test::TestService;

// The log's lines without their time stamps, which must each be there and well formed.
std::vector<std::string> events_in(const fs::path& log) {
  static const std::regex line(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) (.*))");
  std::vector<std::string> out;
  std::istringstream in(test::read_file(log));
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) {
      ADD_FAILURE() << "not a log line: " << text;
      continue;
    }
    out.push_back(m[2]);
  }
  return out;
}

TEST(SupportLog, OneLineWithTheUtcTime) {
  struct Case {
    std::chrono::system_clock::duration since_epoch;
    const char* text;
    const char* line;
  };
  using std::chrono::seconds;
  const Case cases[] = {
      {seconds(0), "start", "1970-01-01T00:00:00Z start\n"},
      {seconds(1797347548) + 999ms, "x", "2026-12-15T15:12:28Z x\n"},
      {seconds(951782400), "leap day", "2000-02-29T00:00:00Z leap day\n"},
      {seconds(1), "two\nlines\r\tand a bell\a", "1970-01-01T00:00:01Z two lines  and a bell \n"},
      {seconds(1), "Ошибка: 😀", "1970-01-01T00:00:01Z Ошибка: 😀\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(support_log_line(std::chrono::system_clock::time_point(c.since_epoch), c.text),
              c.line);
}

TEST(SupportLog, MovesAsideAtTheCapKeepingOneOlderFile) {
  Sandbox box;
  const fs::path log = box.root() / "logs" / "downloads.log";  // the folder is made too
  fs::path old = log;
  old += ".1";
  const std::size_t line = support_log_line({}, "event 0").size();  // every line here is as long
  const std::uintmax_t cap = 3 * line;
  for (int i = 0; i < 3; ++i) append_support_log(log, "event " + std::to_string(i), cap);
  EXPECT_EQ(events_in(log), (std::vector<std::string>{"event 0", "event 1", "event 2"}));
  EXPECT_FALSE(fs::exists(old));  // exactly at the cap: still one file

  append_support_log(log, "event 3", cap);
  EXPECT_EQ(events_in(log), std::vector<std::string>{"event 3"});
  EXPECT_EQ(events_in(old), (std::vector<std::string>{"event 0", "event 1", "event 2"}));

  for (int i = 4; i < 7; ++i) append_support_log(log, "event " + std::to_string(i), cap);
  EXPECT_EQ(events_in(log), std::vector<std::string>{"event 6"});
  EXPECT_EQ(events_in(old), (std::vector<std::string>{"event 3", "event 4", "event 5"}));
  EXPECT_EQ(test::entries(log.parent_path()),
            (std::vector<std::string>{"downloads.log", "downloads.log.1"}));
}

TEST(SupportLog, AVeryLongTextIsCut) {
  Sandbox box;
  const fs::path log = box.root() / "downloads.log";
  append_support_log(log, std::string(SUPPORT_LOG_MAX_LINE * 3, 'a'));
  EXPECT_EQ(events_in(log), std::vector<std::string>{std::string(SUPPORT_LOG_MAX_LINE, 'a')});
}

TEST(SupportLog, LinesFromManyThreadsStayWhole) {
  Sandbox box;
  const fs::path log = box.root() / "downloads.log";
  const std::string long_text(300, 'x');  // 400 lines stay under the cap
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) append_support_log(log, long_text);
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(events_in(log), std::vector<std::string>(400, long_text));
}

TEST(SupportLog, WhereItLives) {
  ServiceEnvironment env;
  env.home_dir = "/home/anna";
#ifdef _WIN32
  const fs::path in_home = "/home/anna/AppData/Local/LumikonDownloader/downloads.log";
#elif defined(__APPLE__)
  const fs::path in_home = "/home/anna/Library/Logs/LumikonDownloader/downloads.log";
#else
  const fs::path in_home = "/home/anna/.local/state/lumikon-downloader/downloads.log";
#endif
  EXPECT_EQ(support_log_file(env), in_home);
  env.support_log = "/elsewhere/x.log";
  EXPECT_EQ(support_log_file(env), fs::path("/elsewhere/x.log"));
}

// Both workers, as the window runs them, against one service.
struct Session {
  Sandbox box;
  TestService service;
  std::string body = test::make_bytes(1048576 + 3);
  ServiceEnvironment env = test::make_env(service.base_url(), box.root());

  nlohmann::json descriptor() const {
    return {{"download_url", service.url("/files/t-9f8e7d?sig=abc")},
            {"file_name", "Setup.zip"},
            {"file_size", body.size()},
            {"sha256", test::sha256_hex(body)},
            {"session_token", test::SESSION_TOKEN}};
  }
  // The last event's error text, or "" when it was not an error.
  std::string run_both() {
    std::thread(_activate_worker, env, test::ACCESS_CODE, "windows").join();
    auto events = test::drain(*env.events);
    if (events.size() != 1 || !std::holds_alternative<DownloadEvent>(events[0]))
      return "no descriptor";
    std::thread(_download_worker, env, std::get<DownloadEvent>(events[0]).descriptor).join();
    events = test::drain(*env.events);
    const auto* error = std::get_if<ErrorEvent>(&events.back());
    return error ? error->message : "";
  }
};

TEST(SupportLog, KeepsEachDownloadsStoryAndNoSecret) {
  struct Case {
    const char* what;
    std::function<void(Session&)> setup;
    std::function<std::vector<std::string>(const Session&)> expected;
  };
  const auto start = [](const Session& s) {
    return std::vector<std::string>{
        "activation: platform windows, service 127.0.0.1", "activation: download offered",
        "download: Setup.zip, " + std::to_string(s.body.size()) + " bytes, from 127.0.0.1"};
  };
  const auto with = [&](const Session& s, std::vector<std::string> more) {
    std::vector<std::string> all = start(s);
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const Case cases[] = {
      {"saved", [](Session&) {},
       [&](const Session& s) {
         const fs::path saved = s.box.root() / "Downloads" / "Setup.zip";
         const std::u8string path = saved.u8string();
         return with(s, {"download saved: " + std::string(path.begin(), path.end())});
       }},
      {"the file's server fails",
       [](Session& s) { s.service.route("GET", "/files/t-9f8e7d", Reply::json(404, "{}")); },
       [&](const Session& s) {
         // The body of an error status is refused, hence libcurl's write error.
         return with(s, {"download failed: Сервер не отдал файл: код ответа 404 (libcurl 23: "
                         "Failed writing received "
                         "data to disk/application (Failure writing output to destination); HTTP "
                         "404; 127.0.0.1)"});
       }},
      {"the service refuses the code",
       [](Session& s) {
         s.service.route("POST", "/api/activate",
                         Reply::json(400, R"({"detail": "Код ABCDE-12345 не найден"})"));
       },
       [](const Session&) {
         return std::vector<std::string>{
             "activation: platform windows, service 127.0.0.1",
             "activation failed: Код *** не найден (HTTP 400; 127.0.0.1)"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.service.route("POST", "/api/activate", Reply::json(200, s.descriptor().dump()));
    s.service.route("GET", "/files/t-9f8e7d", Reply::file(s.body));
    s.service.route("POST", "/api/complete", Reply::json(200, "{}"));
    c.setup(s);
    s.run_both();
    const fs::path log = support_log_in(s.box.root());
    EXPECT_EQ(events_in(log), c.expected(s));
    const std::string text = test::read_file(log);
    test::expect_no_secrets(text, "support log");
    for (const char* ticket : {"t-9f8e7d", "sig=abc"})
      EXPECT_EQ(text.find(ticket), std::string::npos) << text;
  }
}

TEST(SupportLog, ABreakAndItsResumptionAreLogged) {
  Session s;
  // The first answer breaks off after 1 MiB; the second sends the rest of the range.
  std::atomic<int> served{0};
  test::RawService files([&](test::RawConnection& c, const std::string&) {
    const std::string size = std::to_string(s.body.size());
    if (served++ == 0) {
      c.send("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: " + size + "\r\n\r\n" +
             s.body.substr(0, 1048576));
      return;
    }
    c.send("HTTP/1.1 206 Partial\r\nETag: \"v1\"\r\nContent-Range: bytes 1048576-" +
           std::to_string(s.body.size() - 1) + "/" + size + "\r\nContent-Length: " +
           std::to_string(s.body.size() - 1048576) + "\r\n\r\n" + s.body.substr(1048576));
  });
  nlohmann::json d = s.descriptor();
  d["download_url"] = files.url("/files/t-9f8e7d");
  s.service.route("POST", "/api/activate", Reply::json(200, d.dump()));
  s.service.route("POST", "/api/complete", Reply::json(200, "{}"));
  const std::string error = s.run_both();
  const auto events = events_in(support_log_in(s.box.root()));
  ASSERT_EQ(error, "") << ::testing::PrintToString(events);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[3].rfind("resuming after: libcurl 18: ", 0), 0u) << events[3];
  EXPECT_EQ(events[4].rfind("download saved: ", 0), 0u) << events[4];
}

TEST(SupportLog, ALogThatCannotBeWrittenNeverFailsTheDownload) {
  Session s;
  s.service.route("POST", "/api/activate", Reply::json(200, s.descriptor().dump()));
  s.service.route("GET", "/files/t-9f8e7d", Reply::file(s.body));
  s.service.route("POST", "/api/complete", Reply::json(200, "{}"));
  // A file where the log's folder should be.
  test::write_file(s.box.root() / "blocked", "");
  s.env.support_log = s.box.root() / "blocked" / "downloads.log";
  EXPECT_EQ(s.run_both(), "");
  EXPECT_EQ(test::read_file(s.box.root() / "Downloads" / "Setup.zip"), s.body);
}

}  // namespace
}  // namespace lumikon
