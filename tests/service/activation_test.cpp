#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "service/messages.hpp"
#include "service/workers.hpp"
#include "support.hpp"

namespace lumikon {
namespace {

using test::Reply;
using test::Sandbox;
using test::Scheme;
using test::TestService;

const char* DESCRIPTOR = R"({"download_url": "http://127.0.0.1:1/f", "file_name": "Setup.zip",
  "file_size": 10, "sha256": "", "session_token": "t", "extra": [1]})";

// Runs the worker on its own thread, as the window does, and returns what it posted.
// The code never shows in an error's details nor in the support log.
std::vector<WorkerEvent> activate(const std::string& api_url,
                                  const std::string& code = test::ACCESS_CODE,
                                  const std::string& platform = "windows") {
  Sandbox box;
  ServiceEnvironment env = test::make_env(api_url, box.root());
  std::thread(_activate_worker, env, code, platform).join();
  auto events = test::drain(*env.events);
  for (const auto& event : events)
    if (const auto* e = std::get_if<ErrorEvent>(&event)) test::expect_no_secrets(env, e->details);
  return events;
}

std::string single_error(const std::vector<WorkerEvent>& events) {
  if (events.size() != 1 || !std::holds_alternative<ErrorEvent>(events[0]))
    return "<not one error event>";
  return std::get<ErrorEvent>(events[0]).message;
}

TEST(ActivateWorker, PostsTheDescriptorAsItArrived) {
  TestService service;
  service.route("POST", "/api/activate", Reply::json(200, DESCRIPTOR));
  const auto events = activate(service.base_url(), "Код ✓ 😀", "mac");
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<DownloadEvent>(events[0]));
  EXPECT_STREQ(test::event_name(events[0]), "download");
  EXPECT_EQ(std::get<DownloadEvent>(events[0]).descriptor, nlohmann::json::parse(DESCRIPTOR));

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/activate");
  EXPECT_EQ(requests[0].body,
            R"({"code": "\u041a\u043e\u0434 \u2713 \ud83d\ude00", "platform": "mac"})");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].has_header("Authorization"));
  EXPECT_FALSE(requests[0].has_header("User-Agent"));
  EXPECT_FALSE(requests[0].has_header("Expect"));
}

TEST(ActivateWorker, BuildsTheEndpointFromTheBaseUrl) {
  struct Case {
    const char* suffix;  // appended to the service's origin
    const char* target;  // what the service must see
  };
  const Case cases[] = {
      {"", "/api/activate"},
      {"/", "/api/activate"},
      {"///", "/api/activate"},
      {"/lumikon-api", "/lumikon-api/api/activate"},
      {"/lumikon-api//", "/lumikon-api/api/activate"},
  };
  for (const auto& c : cases) {
    TestService service;
    service.route("POST", c.target, Reply::json(200, "{}"));
    const auto events = activate(service.base_url() + c.suffix);
    ASSERT_EQ(events.size(), 1u) << c.suffix;
    EXPECT_TRUE(std::holds_alternative<DownloadEvent>(events[0])) << c.suffix;
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u) << c.suffix;
    EXPECT_EQ(requests[0].target, c.target) << c.suffix;
  }
}

class ActivateWorkerOver : public ::testing::TestWithParam<Scheme> {};

TEST_P(ActivateWorkerOver, AcceptsLoopback) {
  if (GetParam() == Scheme::https && !test::https_available())
    GTEST_SKIP() << test::NO_HTTPS_REASON;
  struct Case {
    Scheme scheme;
    const char* host;
  };
  const Case cases[] = {{Scheme::http, "127.0.0.1"},
                        {Scheme::http, "localhost"},
                        {Scheme::https, "127.0.0.1"},
                        {Scheme::https, "localhost"}};
  for (const auto& c : cases) {
    if (c.scheme != GetParam()) continue;
    TestService service(c.scheme);
    service.route("POST", "/api/activate", Reply::json(200, "{}"));
    const std::string url = std::string(c.scheme == Scheme::https ? "https://" : "http://") +
                            c.host + ":" + std::to_string(service.port());
    const auto events = activate(url);
    ASSERT_EQ(events.size(), 1u) << url;
    EXPECT_TRUE(std::holds_alternative<DownloadEvent>(events[0])) << url;
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, ActivateWorkerOver,
                         ::testing::Values(Scheme::http, Scheme::https), [](const auto& info) {
                           return info.param == Scheme::https ? "https" : "http";
                         });

TEST(ActivateWorker, RefusesEveryOtherUrlAndSendsNothing) {
  // Two services on loopback: one where a confused parser might land, one where it should.
  TestService one;
  std::optional<TestService> two;
  try {
    two.emplace(Scheme::http, "127.0.0.2");
  } catch (const std::runtime_error& e) {
    // macOS puts only 127.0.0.1 on lo0; CI adds the alias (ifconfig lo0 alias 127.0.0.2 up).
    if (std::string_view(e.what()).find("cannot bind") == std::string_view::npos) throw;
    GTEST_SKIP() << "127.0.0.2 is not an address of this machine's loopback interface: "
                 << e.what();
  }
  one.route("POST", "/api/activate", Reply::json(200, "{}"));
  two->route("POST", "/api/activate", Reply::json(200, "{}"));
  const std::string p1 = std::to_string(one.port());
  const std::string p2 = std::to_string(two->port());
  const std::string urls[] = {
      "http://localhost@127.0.0.2:" + p2 + "/",
      "http://localhost\\@127.0.0.2:" + p2 + "/",
      "http://127.0.0.2:" + p2 + "#@localhost:" + p1 + "/",
      "http://127.0.0.2:" + p2 + "?@localhost:" + p1 + "/",
      "http://evil.localhost:" + p1 + "/",
      "http://127.1:" + p1 + "/",
      "http://%6cocalhost:" + p1 + "/",
      "http://LOCALHOST:" + p1 + "/",
      "http://[::1]:" + p1 + "/",
      "http://127.0.0.2:" + p2 + "/",
      "HTTP://127.0.0.1:" + p1 + "/",
      "ftp://127.0.0.1:" + p1 + "/",
      "http:/127.0.0.1:" + p1 + "/",
      "127.0.0.1:" + p1,
      "",
      "not a url",
  };
  for (const auto& url : urls) EXPECT_EQ(single_error(activate(url)), MSG_HTTPS_REQUIRED) << url;
  EXPECT_TRUE(one.requests().empty());
  EXPECT_TRUE(two->requests().empty());
}

TEST(ActivateWorker, PostsOneErrorOnFailure) {
  struct Case {
    Reply reply;
    std::string message;
  };
  const Case cases[] = {
      {Reply::json(400, R"({"detail": "Код не найден"})"), "Код не найден"},
      {Reply::json(500, "{}"), "Ошибка сервера"},
      {Reply::text(503, "<html>busy</html>", "text/html"), "Ошибка сервера: 503"},
      // The JSON reader quotes what it last read in its words.
      {Reply::json(200, R"({"code": ")" + test::ACCESS_CODE), std::string(MSG_BAD_ANSWER)},
  };
  for (const auto& c : cases) {
    TestService service;
    service.route("POST", "/api/activate", c.reply);
    EXPECT_EQ(single_error(activate(service.base_url())), c.message);
  }
}

TEST(ActivateWorker, AnAnswerThatIsNotAnObjectIsStillPosted) {
  TestService service;
  service.route("POST", "/api/activate", Reply::json(200, "[1, 2]"));
  const auto events = activate(service.base_url());
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<DownloadEvent>(events[0]));
  EXPECT_EQ(std::get<DownloadEvent>(events[0]).descriptor, nlohmann::json::parse("[1, 2]"));
}

}  // namespace
}  // namespace lumikon
