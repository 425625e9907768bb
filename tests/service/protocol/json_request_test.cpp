#include "service/protocol/json_request.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "service/messages.hpp"
#include "service/service_error.hpp"
#include "support.hpp"

namespace lumikon {
namespace {

using namespace std::chrono_literals;
using test::failure_of;
using test::Reply;
using test::Scheme;
using test::TestService;

nlohmann::ordered_json payload() {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["code"] = "Код-1";
  p["platform"] = "mac";
  return p;
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonRequest, MapsEveryAnswerToItsMessage) {
  struct Case {
    const char* what;
    Reply reply;
    std::string message;  // "" for a success
  };
  const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  const Case cases[] = {
      {"detail text shown as is",
       Reply::json(400, R"({"detail": "Код не найден или уже использован"})"),
       "Код не найден или уже использован"},
      {"detail among other members", Reply::json(403, R"({"x": 1, "detail": "Нет доступа"})"),
       "Нет доступа"},
      {"object without detail", Reply::json(500, "{}"), "Ошибка сервера"},
      {"detail that is a number", Reply::json(422, R"({"detail": 5})"), "5"},
      {"detail that is a list", Reply::json(422, R"({"detail": [{"loc": 1}]})"), "Ошибка сервера"},
      {"HTML body", Reply::text(502, html, "text/html"), "Ошибка сервера: 502"},
      {"non-UTF-8 bytes", Reply::json(500, "{\"detail\": \"\xFF\xFE\"}"), "Ошибка сервера: 500"},
      {"JSON but not an object", Reply::json(409, "[1, 2]"), "Ошибка сервера: 409"},
      {"empty body", Reply::json(404, ""), "Ошибка сервера: 404"},
      {"huge error body", Reply::json(500, std::string(MAX_ERROR_BODY + 1, ' ') + "{}"),
       "Ошибка сервера: 500"},
      {"deeply nested error body", Reply::json(500, R"({"detail": )" + nested(100000) + "}"),
       "Ошибка сервера: 500"},
      {"a redirect is not followed", Reply::redirect("/elsewhere", 307), "Ошибка сервера: 307"},
      {"success with an array", Reply::json(200, "[1, 2]"), ""},
      {"success with an object", Reply::json(201, R"({"a": "б"})"), ""},
      {"success, deeply nested", Reply::json(200, nested(100000)),
       "Ответ сервиса загрузки слишком глубоко вложен"},
      {"success, huge body", Reply::json(200, "[" + std::string(MAX_SUCCESS_BODY, ' ') + "]"),
       "Ответ сервиса загрузки слишком велик"},
  };
  for (const auto& c : cases) {
    TestService service;
    service.route("POST", "/api/activate", c.reply);
    service.route("POST", "/elsewhere", Reply::json(200, "{}"));
    EXPECT_EQ(failure_of([&] { json_request(service.url("/api/activate"), payload()); }), c.message)
        << c.what;
    EXPECT_TRUE(service.requests("/elsewhere").empty()) << c.what;
  }
}

TEST(JsonRequest, ASuccessBodyThatIsNotJsonFailsInRussianWithTheReadersWordsAsDetails) {
  const std::string bodies[] = {"", "not json", "{\"a\": \"\xC3\x28\"}", "{\"a\": 1"};
  for (const auto& body : bodies) {
    TestService service;
    service.route("POST", "/api/complete", Reply::json(200, body));
    std::string details;
    const std::string message =
        failure_of([&] { json_request(service.url("/api/complete"), payload()); }, &details);
    EXPECT_EQ(message, MSG_BAD_ANSWER) << body;
    EXPECT_NE(details.find("parse error"), std::string::npos) << body << " -> " << details;
  }
}

TEST(JsonRequest, ReturnsTheParsedAnswer) {
  TestService service;
  service.route("POST", "/api/activate",
                Reply::json(200, R"({"download_url": "u", "file_size": 5})"));
  const auto answer = json_request(service.url("/api/activate"), payload());
  EXPECT_EQ(answer, nlohmann::json::parse(R"({"download_url": "u", "file_size": 5})"));
}

// No service behind the address at all: these need no HTTPS test service, so they run
// everywhere (under Wine too, where the handshake is Schannel's).
TEST(JsonRequest, NoContactWithNothingToAnswer) {
  test::SilentListener silent;
  const std::pair<const char*, std::string> cases[] = {
      {"connection refused", "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x"},
      {"TLS handshake never answered", "https://127.0.0.1:" + std::to_string(silent.port()) + "/x"},
  };
  for (const auto& [what, url] : cases) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of([&] { json_request(url, payload(), {}, 300ms); }), MSG_NO_CONTACT) << what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms) << what;
  }
}

TEST(JsonRequest, NoContactInEveryForm) {
  if (!test::https_available()) GTEST_SKIP() << test::NO_HTTPS_REASON;
  struct Case {
    const char* what;
    std::function<std::string(TestService&)> url;  // the URL to call on the scripted service
    Reply reply;
    std::filesystem::path ca;
  };
  const auto route_url = [](TestService& s) { return s.url("/api/activate"); };
  Reply late = Reply::json(200, "{}");
  late.delay = 3s;
  Reply stalls = Reply::json(200, R"({"detail": "long enough to stall"})");
  stalls.stall_after = 5;
  stalls.stall = 3s;
  Reply cut = Reply::json(200, R"({"a": 1})");
  cut.announced_length = 100;
  Reply error_stalls = Reply::json(500, R"({"detail": "never finished"})");
  error_stalls.stall_after = 5;
  error_stalls.stall = 3s;
  const Case cases[] = {
      {"certificate not trusted (system store)", route_url, Reply::json(200, "{}"), {}},
      {"no answer to the request", route_url, late, TestService::ca_file()},
      {"stall inside a success body", route_url, stalls, TestService::ca_file()},
      {"stall inside an error body", route_url, error_stalls, TestService::ca_file()},
      {"success body cut short", route_url, cut, TestService::ca_file()},
  };
  for (const auto& c : cases) {
    TestService service(Scheme::https);
    service.route("POST", "/api/activate", c.reply);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of([&] { json_request(c.url(service), payload(), {}, 300ms, c.ca); }),
              MSG_NO_CONTACT)
        << c.what;
    // The stall limit ends the wait, not the server's own pause.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms) << c.what;
  }
}

TEST(JsonRequest, UntrustedByDefaultTrustStore) {
  if (!test::https_available()) GTEST_SKIP() << test::NO_HTTPS_REASON;
  TestService service(Scheme::https);
  service.route("POST", "/api/activate", Reply::json(200, "{}"));
  EXPECT_EQ(failure_of([&] { json_request(service.url("/api/activate"), payload()); }),
            MSG_NO_CONTACT);
  EXPECT_TRUE(service.requests().empty());
}

TEST(JsonRequest, ASlowButSteadyAnswerIsNoTimeout) {
  // Each wait is shorter than the limit although the whole exchange is longer.
  TestService service;
  Reply slow = Reply::json(200, R"({"padding": ")" + std::string(20, 'x') + R"("})");
  slow.stall_after = 10;
  slow.stall = 200ms;
  slow.delay = 200ms;
  service.route("POST", "/api/activate", slow);
  EXPECT_EQ(failure_of([&] { json_request(service.url("/api/activate"), payload(), {}, 350ms); }),
            "");
}

TEST(JsonRequest, SendsExactlyTheseBytesAndHeaders) {
  struct Case {
    const char* what;
    std::optional<nlohmann::ordered_json> payload;
    std::string token;
    const char* method;
    std::string body;
  };
  const std::string big(3 * 1024 * 1024,
                        'z');  // large enough for libcurl to want Expect: 100-continue
  nlohmann::ordered_json big_payload = nlohmann::ordered_json::object();
  big_payload["blob"] = big;
  const Case cases[] = {
      {"activation", payload(), "", "POST",
       R"({"code": "\u041a\u043e\u0434-1", "platform": "mac"})"},
      {"with a token", payload(), "tok-123", "POST",
       R"({"code": "\u041a\u043e\u0434-1", "platform": "mac"})"},
      {"without a payload", std::nullopt, "", "GET", ""},
      {"large body", big_payload, "t", "POST", R"({"blob": ")" + big + R"("})"},
  };
  for (const auto& c : cases) {
    TestService service;
    service.route(c.method, "/api/x", Reply::json(200, "{}"));
    ASSERT_EQ(failure_of([&] { json_request(service.url("/api/x"), c.payload, c.token); }), "")
        << c.what;
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u) << c.what;
    const auto& r = requests[0];
    EXPECT_EQ(r.method, c.method) << c.what;
    EXPECT_EQ(r.path, "/api/x") << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
    EXPECT_EQ(r.header_count("Accept"), 1u) << c.what;
    EXPECT_EQ(r.header("Accept"), "application/json") << c.what;
    if (c.payload) {
      EXPECT_EQ(r.header_count("Content-Type"), 1u) << c.what;
      EXPECT_EQ(r.header("Content-Type"), "application/json") << c.what;
      EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size())) << c.what;
    } else {
      EXPECT_FALSE(r.has_header("Content-Type")) << c.what;
    }
    if (c.token.empty()) {
      EXPECT_FALSE(r.has_header("Authorization")) << c.what;
    } else {
      EXPECT_EQ(r.header_count("Authorization"), 1u) << c.what;
      EXPECT_EQ(r.header("Authorization"), "Bearer " + c.token) << c.what;
    }
    EXPECT_FALSE(r.has_header("User-Agent")) << c.what;
    EXPECT_FALSE(r.has_header("Expect")) << c.what;
    EXPECT_FALSE(r.has_header("Accept-Encoding")) << c.what;
    // Nothing else of libcurl's own making.
    for (const auto& h : r.headers) {
      static const std::set<std::string> known = {"host", "accept", "content-type",
                                                  "content-length", "authorization"};
      std::string lower = h.name;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_TRUE(known.count(lower)) << c.what << ": unexpected header " << h.name;
    }
  }
}

TEST(JsonRequest, RefusesATokenThatWouldBreakTheHeader) {
  const std::string tokens[] = {"abc\r\nX-Injected: 1", "abc\n", std::string("a\0b", 3),
                                "tab\there", "del\x7F"};
  for (const auto& token : tokens) {
    TestService service;
    service.route("POST", "/api/complete", Reply::json(200, "{}"));
    EXPECT_EQ(failure_of([&] { json_request(service.url("/api/complete"), payload(), token); }),
              "Ключ сеанса от сервиса загрузки содержит недопустимые символы");
    EXPECT_TRUE(service.requests().empty());
  }
}

}  // namespace
}  // namespace lumikon
