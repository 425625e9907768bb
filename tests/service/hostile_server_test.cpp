// Servers that misbehave on purpose: each must end the request within its limits, with
// bounded memory and a Russian message.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "raw_service.hpp"
#include "service/http/curl_errors.hpp"
#include "service/messages.hpp"
#include "service/protocol/json_request.hpp"
#include "service/service_error.hpp"
#include "service/workers.hpp"
#include "support.hpp"

namespace lumikon {
namespace {

using namespace std::chrono_literals;
using test::failure_of;
using test::RawConnection;
using test::RawService;
using test::Reply;
using test::Sandbox;
using test::Scheme;
using test::ScopedEnv;
using test::TestService;
using Clock = std::chrono::steady_clock;

// Far more than any limit lets through, far less than a runaway: the client stopped reading.
constexpr std::uint64_t BOUNDED_BYTES = 16 * 1024 * 1024;

const std::string kJsonHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";

bool send_forever(RawConnection& c, const std::string& piece, std::chrono::milliseconds gap = 0ms) {
  while (c.send(piece))
    if (gap.count() > 0 && !c.pause(gap)) return false;
  return false;
}

// `piece` repeated to a few KiB: one send carries many of them, so that the cap, not the
// sender's pace (a system call per piece is slow under Wine), decides when a request ends.
std::string batch(const std::string& piece) {
  std::string out;
  while (out.size() < 4096) out += piece;
  return out;
}

// Answers that never end on their own.
struct Endless {
  const char* what;
  RawService::Script script;
};

const Endless kEndless[] = {
    {"trailers after the last chunk",
     [](RawConnection& c, const std::string&) {
       if (c.send(kJsonHead + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n"))
         send_forever(c, "X-Trailer: " + std::string(1000, 'a') + "\r\n");
     }},
    {"header lines without end",
     [](RawConnection& c, const std::string&) {
       if (c.send(kJsonHead)) send_forever(c, "X-Header: " + std::string(1000, 'b') + "\r\n");
     }},
    {"interim responses without end",
     [](RawConnection& c, const std::string&) {
       send_forever(c, batch("HTTP/1.1 102 Processing\r\n\r\n"));
     }},
    // libcurl itself refuses a line past 100 KiB, in words that speak of memory.
    {"one header line without end",
     [](RawConnection& c, const std::string&) {
       if (c.send(kJsonHead + "X-Header: ")) send_forever(c, std::string(1000, 'c'));
     }},
    {"a status line without end",
     [](RawConnection& c, const std::string&) {
       if (c.send("HTTP/1.1 200 ")) send_forever(c, std::string(1000, 'd'));
     }},
};

nlohmann::ordered_json payload() {
  return nlohmann::ordered_json{{"code", test::ACCESS_CODE}, {"platform", "windows"}};
}

// The download worker's one outcome: the error text and its details, or "" when it saved.
struct WorkerResult {
  std::string error;
  std::string details;
  std::size_t progress_events = 0;
};

WorkerResult download(const ServiceEnvironment& env, const nlohmann::json& descriptor) {
  std::thread(_download_worker, env, descriptor).join();
  WorkerResult out;
  for (const auto& event : test::drain(*env.events)) {
    if (std::holds_alternative<ProgressEvent>(event)) ++out.progress_events;
    if (const auto* e = std::get_if<ErrorEvent>(&event)) {
      out.error = e->message;
      out.details = e->details;
    }
  }
  test::expect_no_secrets(env, out.details);
  return out;
}

nlohmann::json file_descriptor(const std::string& url, std::uint64_t size = 1000) {
  return {{"download_url", url},
          {"file_name", "Setup.zip"},
          {"file_size", size},
          {"session_token", test::SESSION_TOKEN}};
}

TEST(HostileServer, EndlessHeadersAndTrailersAreCutAtTheCap) {
  for (const Endless& e : kEndless) {
    SCOPED_TRACE(e.what);
    {
      RawService raw(e.script);
      std::string details;
      EXPECT_EQ(
          failure_of([&] { json_request(raw.url("/api/activate"), payload(), {}, 2s); }, &details),
          MSG_HEADERS_TOO_LARGE);
      EXPECT_NE(details.find("libcurl"), std::string::npos) << details;
      EXPECT_LT(raw.bytes_sent(), BOUNDED_BYTES);
    }
    {
      RawService raw(e.script);
      Sandbox box;
      ServiceEnvironment env = test::make_env("http://127.0.0.1:1", box.root());
      const WorkerResult r = download(env, file_descriptor(raw.url("/f")));
      EXPECT_EQ(r.error, MSG_HEADERS_TOO_LARGE);
      EXPECT_LT(raw.bytes_sent(), BOUNDED_BYTES);
      EXPECT_TRUE(test::entries(box.root() / "Downloads").empty());
    }
  }
}

TEST(HostileServer, ADripCannotHoldARequest) {
  struct Case {
    const char* what;
    bool file;  // the file request, else a service call
    RawService::Script script;
    std::string message;
  };
  // The drip ends on its own only long after every limit: a client that waits it out has
  // lost its guard, and the test says so instead of hanging.
  constexpr auto DRIP_LIFETIME = 20s;
  Clock::time_point give_up;
  std::atomic<bool> outlasted = false;
  const auto drip = [&](RawConnection& c, const std::string& piece) {
    while (Clock::now() < give_up)
      if (!c.send(piece) || !c.pause(50ms)) return;
    outlasted = true;
  };
  const auto header_drip = [&](RawConnection& c, const std::string&) {
    if (c.send(kJsonHead)) drip(c, "X: y\r\n");
  };
  const auto body_drip = [&](RawConnection& c, const std::string&) {
    if (c.send(kJsonHead + "Content-Length: 100000\r\n\r\n")) drip(c, "x");
  };
  const Case cases[] = {
      {"service: a header line now and then", false, header_drip, std::string(MSG_NO_CONTACT)},
      {"service: a body byte now and then", false, body_drip, std::string(MSG_NO_CONTACT)},
      {"file: a header line now and then", true, header_drip, std::string(MSG_FILE_SILENT)},
      {"file: a body byte now and then", true, body_drip, std::string(MSG_BROKEN_OFF)},
  };
  // Each wait is 300 ms; a drip every 50 ms keeps every wait short, so only the rules on
  // the whole (the service's deadline, the file's minimum rate) can end it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    outlasted = false;
    give_up = Clock::now() + DRIP_LIFETIME;
    RawService raw(c.script);
    Sandbox box;
    ServiceEnvironment env = test::make_env(raw.url(""), box.root());
    env.service_timeout = 300ms;
    env.service_deadline = 1500ms;
    env.file_timeout = 300ms;
    const auto started = Clock::now();
    std::string message;
    if (c.file) {
      message = download(env, file_descriptor(raw.url("/f"), 100000)).error;
    } else {
      message = failure_of([&] { call_service(env, "/api/activate", payload()); });
    }
    EXPECT_FALSE(outlasted) << "the client waited until the drip ended by itself";
    EXPECT_EQ(message, c.message);
    EXPECT_LT(Clock::now() - started, 10s);
  }
}

// The stall counter starts again with each response: the bytes of a long redirect body
// must not make the file that follows look stalled while it arrives slowly but steadily.
TEST(HostileServer, ASlowFileAfterALongRedirectIsNoStall) {
  const std::string file = test::make_bytes(160 * 1024);
  RawService raw([&](RawConnection& c, const std::string& head) {
    if (head.rfind("GET /moved ", 0) == 0) {
      // Kept alive: before a connection it closes anyway, libcurl would not read the body.
      c.send("HTTP/1.1 302 Found\r\nLocation: /file\r\nContent-Length: 1048576\r\n\r\n" +
             std::string(1048576, 'r'));
      return;
    }
    if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file.size()) +
                "\r\nConnection: close\r\n\r\n"))
      return;
    // 4 KiB every 25 ms: far above the minimum rate of 1 KiB per stall limit.
    for (std::size_t at = 0; at < file.size(); at += 4096)
      if (!c.send(std::string_view(file).substr(at, 4096)) || !c.pause(25ms)) return;
  });
  Sandbox box;
  TestService service;
  service.route("POST", "/api/complete", Reply::json(200, "{}"));
  ServiceEnvironment env = test::make_env(service.base_url(), box.root());
  env.file_timeout = 300ms;
  nlohmann::json d = file_descriptor(raw.url("/moved"), file.size());
  d["sha256"] = test::sha256_hex(file);
  const WorkerResult r = download(env, d);
  EXPECT_EQ(r.error, "") << r.details;
  EXPECT_TRUE(test::read_file(box.root() / "Downloads" / "Setup.zip") == file);
  const auto heads = raw.request_heads();
  EXPECT_EQ(std::count_if(heads.begin(), heads.end(),
                          [](const std::string& h) { return h.rfind("GET /file ", 0) == 0; }),
            1);
}

// The stall clock starts again with each hop, also on a connection kept from the hop before,
// where no new connection is made: a file that falls silent there is still caught.
TEST(HostileServer, AFileSilentAfterARedirectOnTheSameConnectionIsCaught) {
  // Long after every limit: a client still waiting by then has lost its guard.
  constexpr auto SILENCE = 20s;
  struct Case {
    const char* what;
    Reply file;
    std::string message;
  };
  Reply before_status = Reply::file(test::make_bytes(100000));
  before_status.delay = SILENCE;
  Reply after_bytes = Reply::file(test::make_bytes(100000));
  after_bytes.stall_after = 5000;
  after_bytes.stall = SILENCE;
  const Case cases[] = {
      {"silent before the status line", before_status, std::string(MSG_FILE_SILENT)},
      {"silent after the first body bytes", after_bytes, std::string(MSG_BROKEN_OFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestService service;  // keeps the connection open between requests
    service.route("GET", "/moved", Reply::redirect(service.url("/file")));
    service.route("GET", "/file", c.file);
    Sandbox box;
    ServiceEnvironment env = test::make_env(service.base_url(), box.root());
    env.file_timeout = 300ms;
    const auto started = Clock::now();
    const WorkerResult r = download(env, file_descriptor(service.url("/moved"), 100000));
    EXPECT_EQ(r.error, c.message) << r.details;
    EXPECT_LT(Clock::now() - started, SILENCE / 2) << "the client waited out the silence";
  }
}

TEST(HostileServer, AnHttpsFileIsNeverFetchedOverPlainHttp) {
  if (!test::https_available()) GTEST_SKIP() << test::NO_HTTPS_REASON;
  TestService files(Scheme::https);
  TestService plain;
  Sandbox box;
  const std::string body = test::make_bytes(5000);
  plain.route("GET", "/f", Reply::file(body));
  files.route("GET", "/f", Reply::redirect(plain.url("/f")));
  const WorkerResult r = download(test::make_env(plain.base_url(), box.root()),
                                  file_descriptor(files.url("/f"), body.size()));
  EXPECT_EQ(r.error, MSG_FILE_DOWNGRADE) << r.details;
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(files.requests().size(), 1u);
}

TEST(HostileServer, NoProxySeesWhatIsSaidToThisMachine) {
  RawService proxy([](RawConnection& c, const std::string&) {
    c.send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
  });
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const ScopedEnv http_proxy("http_proxy", proxy_url);
  const ScopedEnv https_proxy("HTTPS_PROXY", proxy_url);
  const ScopedEnv all_proxy("ALL_PROXY", proxy_url);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    TestService service(Scheme::http, "127.0.0.1");
    service.route("POST", "/api/activate", Reply::json(200, "{}"));
    service.route("POST", "/api/complete", Reply::json(200, "{}"));
    const std::string body = test::make_bytes(2000);
    service.route("GET", "/f", Reply::file(body));
    const std::string base = std::string("http://") + host + ":" + std::to_string(service.port());
    Sandbox box;
    ServiceEnvironment env = test::make_env(base, box.root());
    EXPECT_EQ(call_service(env, "/api/activate", payload()), nlohmann::json::object());
    nlohmann::json d = file_descriptor(base + "/f", body.size());
    const WorkerResult r = download(env, d);
    EXPECT_EQ(r.error, "");  // the report went to the same service
    EXPECT_EQ(service.requests("/api/activate").size(), 1u);
    EXPECT_EQ(service.requests("/f").size(), 1u);
  }
  EXPECT_TRUE(proxy.request_heads().empty());
}

TEST(HostileServer, EveryFailureReadsInRussian) {
  struct Case {
    const char* what;
    RawService::Script script;
    std::string file_message;
  };
  const Case cases[] = {
      {"an answer that is not HTTP (HTTP/0.9)",
       [](RawConnection& c, const std::string&) { c.send("hello, this is not http\r\n"); },
       std::string(MSG_FILE_NOT_HTTP)},
      {"a status line that makes no sense",
       [](RawConnection& c, const std::string&) {
         c.send("HTTP/1.1 2x0 Fine\r\nContent-Length: 2\r\n\r\n{}");
       },
       std::string(MSG_FILE_NOT_HTTP)},
      {"an unknown HTTP version",
       [](RawConnection& c, const std::string&) {
         c.send("HTTP/7.0 200 OK\r\nContent-Length: 2\r\n\r\n{}");
       },
       std::string(MSG_FILE_NOT_HTTP)},
      {"a chunk size that is not a number",
       [](RawConnection& c, const std::string&) {
         c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n");
       },
       std::string(MSG_BROKEN_OFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawService raw(c.script);
    Sandbox box;
    const WorkerResult r =
        download(test::make_env(raw.url(""), box.root()), file_descriptor(raw.url("/f"), 2));
    EXPECT_EQ(r.error, c.file_message);
    EXPECT_NE(r.details.find("libcurl"), std::string::npos) << r.details;
    const std::string service_message =
        failure_of([&] { json_request(raw.url("/api/activate"), payload(), {}, 2s); });
    EXPECT_TRUE(service_message == MSG_NO_CONTACT ||
                service_message.rfind(std::string(MSG_SERVER_ERROR), 0) == 0)
        << service_message;
  }
}

TEST(CurlErrors, NoLibcurlFailureReachesTheCustomerInEnglish) {
  for (int code = 1; code < CURL_LAST; ++code) {
    const std::string message = file_transfer_message(static_cast<CURLcode>(code));
    // Cyrillic letters take two bytes starting with 0xD0 or 0xD1 in UTF-8.
    EXPECT_NE(message.find('\xD0'), std::string::npos) << code << ": " << message;
  }
}

}  // namespace
}  // namespace lumikon
