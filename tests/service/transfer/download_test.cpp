/*
 * Runs whole downloads against scripted local servers and checks what they leave behind: the saved
 * file, the folder's entries, the progress, the error's words and the report to the service. A
 * typical test routes a reply, builds a descriptor for it, changes one or the other and passes the
 * descriptor to run_worker with an environment rooted in a sandbox. The Outcome then carries
 * either the saved path or an error. Hooks in the environment let some tests watch the file steps,
 * make a flush fail or name a proxy.
 */
#include "service/files/naming.hpp"
#include "service/progress_text.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "environment.hpp"
#include "raw_service.hpp"
#include "service/files/partial/kept_partials.hpp"
#include "service/messages.hpp"
#include "service/workers.hpp"
#include "support.hpp"
#include "sync_calls.hpp"
#include "test_proxy.hpp"
#include "worker_support.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::DownloadWorker;
using test::expect_progress;
using test::MiB;
using test::Outcome;
using test::Reply;
using test::run_worker;
using test::Sandbox;
using test::Scheme;
using test::TestService;

// The scheme is a test parameter, so http and https show up as separate tests and the https one
// can be skipped alone where the machine cannot serve it.
class DownloadWorkerOver : public DownloadWorker, public ::testing::WithParamInterface<Scheme> {};

TEST_P(DownloadWorkerOver, DeliversTheVerifiedFileAndReportsIt) {
  if (GetParam() == Scheme::https && !test::https_available())
    GTEST_SKIP() << test::NO_HTTPS_REASON;
  struct Case {
    const char* what;
    std::size_t size;
    Scheme scheme;
    // It runs after the descriptor is complete and gets the body's real digest, so a case can
    // reformat, blank or erase the member.
    std::function<void(nlohmann::json&, const std::string& hex)> sha;  // adjusts the sha256 member
    bool redirect = false;
  };
  // The digest stays the same in value, and the download must succeed: letter case and surrounding
  // white space must not count in the comparison.
  const auto upper_spaced = [](nlohmann::json& d, const std::string& hex) {
    std::string up = hex;
    // The cast to unsigned char is needed because toupper has undefined behaviour for negative
    // values other than EOF, which a plain char can hold.
    for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    d["sha256"] = "  " + up + "\t\n";
  };
  const auto keep = [](nlohmann::json&, const std::string&) {};
  // The sizes sit around the edges of a block: nothing, exactly 1 MiB, one byte more, and a half
  // block at the end. The digest is given, absent, empty or null, and each of these must lead to a
  // saved file.
  const Case cases[] = {
      {"2.5 MiB over http", 2 * MiB + MiB / 2, Scheme::http, keep},
      {"2.5 MiB over https, digest in capitals with spaces", 2 * MiB + MiB / 2, Scheme::https,
       upper_spaced},
      {"exactly one block, no digest", MiB, Scheme::http,
       [](nlohmann::json& d, auto&) { d.erase("sha256"); }},
      {"one byte over a block, empty digest", MiB + 1, Scheme::http,
       [](nlohmann::json& d, auto&) { d["sha256"] = ""; }},
      {"empty file, digest of nothing", 0, Scheme::http, keep},
      {"empty file, null digest", 0, Scheme::https,
       [](nlohmann::json& d, auto&) { d["sha256"] = nullptr; }},
      {"file_size as text", 3000, Scheme::http,
       [](nlohmann::json& d, auto&) { d["file_size"] = "3000"; }},
      {"through a redirect to https", 1500000, Scheme::https, keep, true},
      // Round the ring several times with both writers busy; the tail is not 4 KiB-aligned.
      {"20 MiB and 4097 bytes", 20 * MiB + 4097, Scheme::http, keep},
  };
  for (const auto& c : cases) {
    // The table is shared by both instances; each runs the cases of its own scheme and passes over
    // the others.
    if (c.scheme != GetParam()) continue;
    SCOPED_TRACE(c.what);
    Sandbox box;
    // The file has a server of its own, apart from the fixture's service that takes the report, so
    // the requests each of them saw can be checked separately.
    TestService files(c.scheme);
    const std::string body = test::make_bytes(c.size, static_cast<std::uint32_t>(c.size + 7));
    files.route("GET", "/real", Reply::file(body));
    std::string url = files.url("/real");
    // The descriptor then names the service's /moved, while the size and digest still describe the
    // body behind the redirect. The single GET expected below is the one that reaches the final
    // server.
    if (c.redirect) {
      service.route("GET", "/moved", Reply::redirect(url, 302));
      url = service.url("/moved");
    }
    nlohmann::json d = descriptor(url, c.size, body);
    c.sha(d, test::sha256_hex(body));
    service.route("POST", "/api/complete", Reply::json(200, "{}"));
    // The fixture's service lives through all the cases, so its list of requests keeps growing;
    // the count taken here lets the case look for exactly one new report.
    const std::size_t reports_before = service.requests("/api/complete").size();

    ServiceEnvironment e = test::make_env(service.base_url(), box.root());
    const Outcome out = run_worker(e, d);
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(*out.saved, box.root() / "Downloads" / "Setup.zip");
    EXPECT_EQ(test::read_file(*out.saved), body);
    // The listing is compared as a whole, so a leftover .part file would fail the case as well.
    EXPECT_EQ(test::entries(box.root() / "Downloads"), std::vector<std::string>{"Setup.zip"});
    expect_progress(out.progress, c.size, c.what);

    const auto gets = files.requests("/real");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].method, "GET");
    EXPECT_EQ(gets[0].header("User-Agent"), "LumikonDownloader/1.0");
    EXPECT_EQ(gets[0].header("Accept-Encoding"), "identity");
    // The session token belongs to the report alone and must not reach the server that holds the
    // file.
    EXPECT_FALSE(gets[0].has_header("Authorization"));
    EXPECT_TRUE(gets[0].body.empty());

    const auto reports = service.requests("/api/complete");
    ASSERT_EQ(reports.size(), reports_before + 1);
    const auto& report = reports.back();
    EXPECT_EQ(report.method, "POST");
    // The body is compared as text, so the order of the members and the spaces after colons and
    // commas matter. The digest is the one of the received bytes, sent even when the descriptor
    // had none, and a size given as the text "3000" goes back as the number 3000.
    EXPECT_EQ(report.body, R"({"file_size": )" + std::to_string(c.size) + R"(, "sha256": ")" +
                               test::sha256_hex(body) + R"("})");
    EXPECT_EQ(report.header("Authorization"), "Bearer " + test::SESSION_TOKEN);
    EXPECT_EQ(report.header("Content-Type"), "application/json");
    EXPECT_EQ(report.header("Accept"), "application/json");
    EXPECT_FALSE(report.has_header("User-Agent"));
    // libcurl can add Expect: 100-continue to a POST of its own accord, so its absence has to be
    // checked.
    EXPECT_FALSE(report.has_header("Expect"));
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, DownloadWorkerOver,
                         ::testing::Values(Scheme::http, Scheme::https), [](const auto& info) {
                           // The returned word becomes the end of the test's name, where
                           // GoogleTest accepts only letters, digits and underscores.
                           return info.param == Scheme::https ? "https" : "http";
                         });

// Each case spoils one thing in a download that would otherwise succeed. Whatever the fault, the
// message must match exactly, a file already in the folder must survive, and no report may be
// sent.
TEST_F(DownloadWorker, FailsCleanlyInEveryWay) {
  struct Case {
    const char* what;
    // Scripts the service and adjusts the descriptor.
    std::function<void(TestService& service, nlohmann::json& d)> setup;
    std::string message;
    // A failure of the network keeps the partial file for the next try; any other removes it.
    bool partial_kept = false;
  };
  const std::string body = test::make_bytes(3 * MiB);
  // Routes the file's path again in place of the good reply, which the loop sets before it calls
  // the case's setup.
  const auto serve_reply = [](TestService& s, Reply r) {
    s.route("GET", "/files/setup", std::move(r));
  };
  const std::string unsupported = "Адрес файла не поддерживается: разрешены только http и https";
  const std::string no_connection = "Не удалось связаться с сервером, с которого скачивается файл";
  // Two of the sizes test the edges of number handling: 3145727.5 is half a byte below the real
  // 3145728, and 9223372036854775808 is one more than int64 can hold. Neither may be rounded or
  // wrapped into a size that looks plausible.
  const Case cases[] = {
      {"server closes the connection early",
       [&](auto& s, auto&) {
         Reply r = Reply::file(body.substr(0, 2 * MiB));
         // The reply promises 3 MiB and ends after 2, so the connection is to blame and the
         // partial file stays. The next case sends 1000 bytes without such a promise: the reply is
         // whole but contradicts the descriptor, and nothing is kept.
         r.announced_length = body.size();
         serve_reply(s, r);
       },
       std::string(MSG_BROKEN_OFF), true},
      {"body shorter than file_size",
       [&](auto& s, auto&) { serve_reply(s, Reply::file(body.substr(0, 1000))); },
       std::string(MSG_BROKEN_OFF)},
      {"body longer than file_size",
       [&](auto& s, auto&) { serve_reply(s, Reply::file(body + "x")); },
       std::string(MSG_BROKEN_OFF)},
      {"body shorter than file_size, no digest to catch it",
       [&](auto& s, auto& d) {
         serve_reply(s, Reply::file(body.substr(0, 2 * MiB)));
         // With the digest gone, the comparison of sizes is all that can notice the missing MiB.
         d.erase("sha256");
       },
       std::string(MSG_BROKEN_OFF)},
      {"endless body",
       [&](auto& s, auto&) {
         Reply r = Reply::file(body.substr(0, MiB));
         r.endless = true;
         serve_reply(s, r);
       },
       std::string(MSG_BROKEN_OFF)},
      {"wrong digest", [&](auto&, auto& d) { d["sha256"] = std::string(64, '0'); },
       std::string(MSG_BAD_DIGEST)},
      {"error status",
       [&](auto& s, auto&) { serve_reply(s, Reply::json(404, R"({"detail": "gone"})")); },
       "Сервер не отдал файл: код ответа 404"},
      {"error status, empty body", [&](auto& s, auto&) { serve_reply(s, Reply::json(500, "")); },
       "Сервер не отдал файл: код ответа 500"},
      {"redirect without a target", [&](auto& s, auto&) { serve_reply(s, Reply::json(302, "")); },
       "Сервер не отдал файл: код ответа 302"},
      {"redirect to ftp",
       [&](auto& s, auto&) { serve_reply(s, Reply::redirect("ftp://127.0.0.1/Setup.zip")); },
       unsupported},
      {"redirect to a local file",
       [&](auto& s, auto&) { serve_reply(s, Reply::redirect("file:///etc/passwd")); }, unsupported},
      {"file URL", [&](auto&, auto& d) { d["download_url"] = "file:///etc/passwd"; }, unsupported},
      {"gopher URL", [&](auto&, auto& d) { d["download_url"] = "gopher://127.0.0.1:1/x"; },
       unsupported},
      {"malformed URL", [&](auto&, auto& d) { d["download_url"] = "http://exa mple/"; },
       "Адрес файла в ответе сервиса загрузки неверен"},
      {"connection refused",
       [&](auto&, auto& d) {
         // Here, as with no answer at all, the network fails before the first byte of the body, so
         // there is no partial file to keep and partial_kept stays false.
         d["download_url"] = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/f";
       },
       no_connection},
      {"stall inside the body",
       [&](auto& s, auto&) {
         Reply r = Reply::file(body);
         // The pause begins five bytes into the second block and lasts 3 s, ten times the 300 ms
         // the loop allows, so the worker gives up during it with more than a block received.
         r.stall_after = MiB + 5;
         r.stall = 3s;
         serve_reply(s, r);
       },
       std::string(MSG_BROKEN_OFF), true},
      {"no answer at all",
       [&](auto& s, auto&) {
         Reply r = Reply::file(body);
         // The same 3 s, but before the answer starts: the user is told that the server does not
         // respond, not that the transfer broke off.
         r.delay = 3s;
         serve_reply(s, r);
       },
       "Сервер, с которого скачивается файл, не отвечает"},
      {"negative file_size", [&](auto&, auto& d) { d["file_size"] = -1; },
       "Сервис загрузки указал отрицательный размер файла"},
      {"fractional file_size", [&](auto&, auto& d) { d["file_size"] = 3145727.5; },
       "Сервис загрузки указал дробный размер файла"},
      {"file_size 12abc", [&](auto&, auto& d) { d["file_size"] = "12abc"; },
       "Сервис загрузки указал размер файла не числом"},
      {"file_size beyond int64", [&](auto&, auto& d) { d["file_size"] = 9223372036854775808ull; },
       "Сервис загрузки указал слишком большой размер файла"},
      {"descriptor not an object",
       [&](auto&, auto& d) {
         d = nlohmann::json::array({1, 2});
       },
       "Сервис загрузки прислал ответ неверного вида"},
      {"no download_url", [&](auto&, auto& d) { d.erase("download_url"); },
       "В ответе сервиса загрузки нет поля download_url"},
      {"no file_name", [&](auto&, auto& d) { d.erase("file_name"); },
       "В ответе сервиса загрузки нет поля file_name"},
      {"file_name is an object", [&](auto&, auto& d) { d["file_name"] = nlohmann::json::object(); },
       "В ответе сервиса загрузки поле file_name неверного вида"},
      {"file_name with NUL",
       [&](auto&, auto& d) { d["file_name"] = std::string("Setup\0.exe", 10); },
       "Имя файла от сервиса загрузки содержит недопустимый символ"},
      {"sha256 not text", [&](auto&, auto& d) { d["sha256"] = 12345; },
       "В ответе сервиса загрузки поле sha256 неверного вида"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    // A service for each case keeps one case's routes from answering the next, and lets the check
    // for reports at the end look for an empty list.
    TestService s;
    s.route("POST", "/api/complete", Reply::json(200, "{}"));
    s.route("GET", "/files/setup", Reply::file(body));
    nlohmann::json d = descriptor(s.url("/files/setup"), body.size(), body);
    // The setup must come after the routes and the descriptor, since it overrides them.
    c.setup(s, d);
    ServiceEnvironment e = test::make_env(s.base_url(), box.root());
    e.file_timeout = 300ms;
    fs::create_directories(box.root() / "Downloads");
    // Stands for a file the user already had: tidying up after a failure may remove what the
    // download made and nothing else.
    test::write_file(box.root() / "Downloads" / "keep.txt", "mine");

    const auto started = std::chrono::steady_clock::now();
    const Outcome out = run_worker(e, d);
    // The bound is far above the 300 ms time-out yet finite, so an endless or silent server that
    // is not cut off fails the case.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(*out.error, c.message);
    const std::vector<std::string> left =
        c.partial_kept ? std::vector<std::string>{"Setup.zip.part", "keep.txt"}
                       : std::vector<std::string>{"keep.txt"};
    EXPECT_EQ(test::entries(box.root() / "Downloads"), left);
    // A kept partial file has one entry in this folder, and a removed one has none: the two must
    // come and go together.
    EXPECT_EQ(test::entries(kept_partials_folder(e)).size(), c.partial_kept ? 1u : 0u);
    EXPECT_EQ(test::read_file(box.root() / "Downloads" / "keep.txt"), "mine");
    EXPECT_TRUE(s.requests("/api/complete").empty());
  }
}

// A refusal by status says so in the details: the status and the line the server answered
// with, never libcurl's words for the body it was refused ("Failed writing received data to
// disk"), as nothing failed on the disk.
TEST_F(DownloadWorker, AStatusRefusalsDetailsNameTheStatusAndTheServersLine) {
  struct Case {
    const char* what;
    std::string status_line;
    bool through_proxy;  // plain http through a proxy that answers in the server's place
    std::string message;
    std::string details;  // what they begin with
  };
  // In the line with control bytes, the escape byte 0x1b and the delete byte 0x7f each become a
  // question mark, while the printable [2J between them stays. The 407 has its own message because
  // it is the proxy that refuses, and its details name the proxy as well as the host asked for.
  const Case cases[] = {
      {"404", "HTTP/1.1 404 Not Found", false, "Сервер не отдал файл: код ответа 404",
       "HTTP 404 (HTTP/1.1 404 Not Found); 127.0.0.1"},
      {"403", "HTTP/1.1 403 Forbidden", false, "Сервер не отдал файл: код ответа 403",
       "HTTP 403 (HTTP/1.1 403 Forbidden); 127.0.0.1"},
      {"502 from a gateway", "HTTP/1.1 502 Bad Gateway", false,
       "Сервер не отдал файл: код ответа 502", "HTTP 502 (HTTP/1.1 502 Bad Gateway); 127.0.0.1"},
      {"503 to the first request", "HTTP/1.1 503 Service Unavailable", false,
       "Сервер не отдал файл: код ответа 503",
       "HTTP 503 (HTTP/1.1 503 Service Unavailable); 127.0.0.1"},
      {"a line with control bytes", "HTTP/1.1 503 Busy\x1b[2J\x7f", false,
       "Сервер не отдал файл: код ответа 503", "HTTP 503 (HTTP/1.1 503 Busy?[2J?); 127.0.0.1"},
      {"a plain-http proxy's 407", "HTTP/1.1 407 Proxy Authentication Required", true,
       std::string(MSG_PROXY_FAILED),
       "HTTP 407 (HTTP/1.1 407 Proxy Authentication Required); " +
           std::string(test::PROXY_ONLY_HOST) + "; proxy 127.0.0.1:"},
  };
  const std::string body = test::make_bytes(MiB);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::NoProxyVariables clean;
    const std::string page = "<html><body>refused</body></html>";
    // A raw server is used because the status line has to go out byte for byte, control bytes
    // included. It gives the same answer whatever is requested.
    test::RawService server([&](test::RawConnection& connection, const std::string&) {
      connection.send(c.status_line + "\r\nProxy-Authenticate: Basic realm=\"x\"\r\n" +
                      "Content-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                      "\r\nConnection: close\r\n\r\n" + page);
    });
    Sandbox fresh;
    // Swaps a new sandbox into the fixture, so that the fixture's helpers below work on an empty
    // folder; the previous one is released with fresh at the end of the round.
    std::swap(box, fresh);
    ServiceEnvironment e = env();
    std::string url = server.url("/files/setup");
    if (c.through_proxy) {
      // The host in the address differs from the test server's own; the hook below names that
      // server as the proxy, so the request for the host arrives there and is answered in its
      // place.
      url = "http://" + std::string(test::PROXY_ONLY_HOST) + "/files/setup";
      e.hooks.system_proxy = [&](const std::string&) {
        return std::vector<std::string>{"http://127.0.0.1:" + std::to_string(server.port())};
      };
    }
    const Outcome out = run_worker(e, descriptor(url, body.size(), body));
    EXPECT_EQ(out.error.value_or(""), c.message);
    // Only the beginning is compared, because what follows varies from run to run, such as the
    // port of the proxy.
    EXPECT_EQ(out.details.substr(0, c.details.size()), c.details) << out.details;
    EXPECT_EQ(out.details.find("libcurl"), std::string::npos) << out.details;
    // The page that came with the refusal must not end up on the disk, neither as the file nor as
    // a partial one.
    EXPECT_TRUE(test::entries(downloads()).empty());
  }
}

// A server may encode the file although identity was asked for (nginx's gzip_static always,
// Apache's force-gzip): the decoded bytes are the file, checked as any other; what cannot be
// decoded says so, with the encoding in the details.
TEST_F(DownloadWorker, ABodyEncodedAnywayIsDecodedAndVerified) {
  const std::string body = test::make_bytes(2 * MiB + 9);
  // Compressible, so that the encoded body is much shorter than the file.
  const std::string text(3 * MiB + 1, 'a');
  struct Case {
    const char* what;
    // A reference, so the strings it is bound to, body and text above, have to outlive the table.
    const std::string& file;
    std::string encoding;
    std::string sent;
    // Empty when the file must be saved, otherwise the message expected.
    std::optional<std::string_view> error;
  };
  const Case cases[] = {
      {"gzip", body, "gzip", test::gzipped(body), std::nullopt},
      {"gzip, much shorter than the file", text, "gzip", test::gzipped(text), std::nullopt},
      {"the name in capitals", body, "GZIP", test::gzipped(body), std::nullopt},
      {"identity, named", body, "identity", body, std::nullopt},
      {"an encoding nobody knows", body, "x-lumikon", body, MSG_FILE_ENCODING},
      {"gzip that is not", body, "gzip", body, MSG_FILE_ENCODING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    // What travels is c.sent, while the descriptor's size and digest describe c.file. Size, digest
    // and progress must therefore be counted on the decoded bytes: for the text of 3 MiB and 1
    // byte, the length on the wire would be far too small.
    Reply reply = Reply::file(c.sent);
    reply.headers.push_back({"Content-Encoding", c.encoding});
    service.route("GET", "/files/encoded", reply);
    const Outcome out =
        run_worker(test::make_env(service.base_url(), fresh.root()),
                   descriptor(service.url("/files/encoded"), c.file.size(), c.file));
    if (c.error) {
      // A download that wrongly succeeds has no error; the word "saved" then appears in the failed
      // comparison instead of an empty optional being read.
      EXPECT_EQ(out.error.value_or("saved"), *c.error);
      EXPECT_NE(out.details.find("Content-Encoding: " + c.encoding), std::string::npos)
          << out.details;
      EXPECT_EQ(test::entries(fresh.root() / "Downloads"), std::vector<std::string>{});
    } else {
      ASSERT_TRUE(out.saved) << out.error.value_or("") << " / " << out.details;
      EXPECT_TRUE(test::read_file(*out.saved) == c.file);
      expect_progress(out.progress, c.file.size(), c.what);
    }
  }
}

TEST_F(DownloadWorker, AnUntrustedCertificateFailsAndLeavesNothing) {
  if (!test::https_available()) GTEST_SKIP() << test::NO_HTTPS_REASON;
  const std::string body = test::make_bytes(3 * MiB);
  TestService files(Scheme::https);
  files.route("GET", "/f", Reply::file(body));
  ServiceEnvironment e = env();
  e.hooks.ca_file.clear();  // the system's trust store, which knows nothing of the test certificate
  fs::create_directories(downloads());
  test::write_file(downloads() / "keep.txt", "mine");
  const Outcome out = run_worker(e, descriptor(files.url("/f"), body.size(), body));
  ASSERT_TRUE(out.error);
  // These are the same words as for a refused connection: the user is told that the server could
  // not be reached.
  EXPECT_EQ(*out.error, "Не удалось связаться с сервером, с которого скачивается файл");
  EXPECT_EQ(test::entries(downloads()), std::vector<std::string>{"keep.txt"});
  EXPECT_TRUE(service.requests("/api/complete").empty());
}

TEST_F(DownloadWorker, ChecksEverythingItNeedsBeforeRequestingTheFile) {
  // The size "1e3" would pass a reader that takes any number, though it is not a plain run of
  // digits. The name is built with its length, 3, because a string made from the literal alone
  // would end at the NUL.
  const std::function<void(nlohmann::json&)> faults[] = {
      [](nlohmann::json& d) { d["file_size"] = -5; },
      [](nlohmann::json& d) { d["file_size"] = "1e3"; },
      [](nlohmann::json& d) { d.erase("file_name"); },
      [](nlohmann::json& d) { d["file_name"] = std::string("a\0b", 3); },
  };
  for (const auto& fault : faults) {
    Sandbox box;
    // The file is really served, so a request made too early would succeed and show up in the
    // service's list.
    nlohmann::json d = serve("abc");
    fault(d);
    const Outcome out = run_worker(test::make_env(service.base_url(), box.root()), d);
    EXPECT_TRUE(out.error);
  }
  // The service is shared by all four faults, so one look after the loop covers them all.
  EXPECT_TRUE(service.requests("/files/setup").empty());
}

TEST_F(DownloadWorker, ALongerBodyFillsTheBarThenFails) {
  const std::string body = test::make_bytes(2 * MiB + 10);
  nlohmann::json d = serve(body);
  // The descriptor announces 10 bytes fewer than the server sends. The bar reaches 100 once the
  // announced 2 MiB are in, and the surplus is what fails the download.
  d["file_size"] = 2 * MiB;
  const Outcome out = run_worker(env(), d);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(*out.error, MSG_BROKEN_OFF);
  ASSERT_FALSE(out.progress.empty());
  EXPECT_DOUBLE_EQ(out.progress.back().value, 100.0);
  EXPECT_TRUE(test::entries(downloads()).empty());
}

// A name must leave room for .part within 255 bytes. 250 letters and .part make exactly 255, so
// that name stays whole. 250 letters with .zip make 254, but 259 with .part, so the stem is cut to
// 246: 246 + 4 + 5 = 255. The extension survives the cut.
TEST_F(DownloadWorker, SavesAndReportsASafeName) {
  struct Case {
    const char* what;
    std::string file_name;
    std::string saved_as;
    std::string on_windows = {};  // where Windows differs: its own characters, UTF-16 units
  };
  // Long names here also make paths past Windows' old 260-character limit.
  const Case cases[] = {
      {"right-to-left override", "Invoice\u202Egpj.exe", "Invoice_gpj.exe"},
      {"line feed and a control character", "Set\nup\x01.zip", "Set_up_.zip"},
      {"250 ASCII letters", std::string(250, 'a'), std::string(250, 'a')},
      {"254 bytes whose .part would not fit", std::string(250, 'b') + ".zip",
       std::string(246, 'b') + ".zip"},
      {"a device name", "nul.zip", "nul.zip", "nul_.zip"},
      {"an alternate data stream", "Setup.zip:evil.exe", "Setup.zip:evil.exe",
       "Setup.zip_evil.exe"},
      {"Windows-only characters", "a<b>c\"d|e?f*.zip", "a<b>c\"d|e?f*.zip", "a_b_c_d_e_f_.zip"},
      {"trailing dots and spaces", "Setup.zip. . ", "Setup.zip. . ", "Setup.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty on_windows means that both systems save the same name, so saved_as holds there too.
    const bool windows = HOST_NAME_RULES == NameRules::windows && !c.on_windows.empty();
    expect_saved_as(c.file_name, windows ? c.on_windows : c.saved_as);
  }
}

TEST_F(DownloadWorker, FlushesAsItGoesAndOnceMoreBeforeTheRename) {
  const std::string body = test::make_bytes(20 * MiB + 5);
  Reply reply = Reply::file(body);
  // A pause half-way gives the flusher time to catch up whatever the machine's speed.
  reply.stall_after = 12 * MiB;
  reply.stall = std::chrono::milliseconds(300);
  service.route("GET", "/files/setup", reply);
  ServiceEnvironment e = env();
  e.flush_interval = 4 * MiB;
  std::mutex mutex;
  std::vector<FileStep> steps;
  // The flushes during the transfer run beside the writing, so steps may arrive from several
  // threads and the list needs the lock.
  e.hooks.observe_file = [&](FileStep step) {
    std::lock_guard lock(mutex);
    steps.push_back(step);
  };
  const Outcome out = run_worker(e, descriptor(service.url("/files/setup"), body.size(), body));
  ASSERT_TRUE(out.saved) << out.error.value_or("");
  // A flush when 4 MiB more were written (at most at 4, 8, 12, 16 and 20 MiB: those due
  // while one runs make one), the data on the disk before the rename, the rename before the
  // report.
  const auto during = std::count(steps.begin(), steps.end(), FileStep::flushed_during);
  EXPECT_GE(during, 1);
  EXPECT_LE(during, 5);
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps[steps.size() - 2], FileStep::flushed_at_end);
  EXPECT_EQ(steps.back(), FileStep::moved);
  const auto last_byte = std::find(steps.begin(), steps.end(), FileStep::last_byte);
  ASSERT_NE(last_byte, steps.end());
  // The last byte has to come before the final flush, which stands second from the end. With the
  // steps flushed_during, last_byte, flushed_at_end, moved its index is 1, below 4 - 2 = 2; at
  // index 2 it would have come after that flush.
  EXPECT_LT(last_byte - steps.begin(), static_cast<long>(steps.size()) - 2);
  EXPECT_EQ(test::read_file(*out.saved), body);
}

// 128 Cyrillic letters take 256 bytes, cut to fit on POSIX, but only 128 UTF-16 units: NTFS
// keeps the name whole.
TEST_F(DownloadWorker, ALongCyrillicNameIsCutOnlyWhereBytesCount) {
  if (test::under_wine())
    GTEST_SKIP() << "Wine keeps names as UTF-8 on the host's file system, at most 255 bytes";
  std::string cyrillic;
  // The letter takes two bytes in UTF-8, so 128 of them make 256. The cut at 246 bytes falls
  // between letters, after the 123rd, and 246 + 4 for .zip + 5 for .part make 255.
  for (int i = 0; i < 128; ++i) cyrillic += "я";
  expect_saved_as(cyrillic + ".zip", HOST_NAME_RULES == NameRules::windows
                                         ? cyrillic + ".zip"
                                         : cyrillic.substr(0, 246) + ".zip");
}

TEST_F(DownloadWorker, AnEndlessBodyIsCutNearItsAnnouncedSize) {
  const std::string block = test::make_bytes(MiB);
  Reply r = Reply::file(block);
  r.endless = true;
  service.route("GET", "/files/setup", r);
  nlohmann::json d = descriptor(service.url("/files/setup"), 3 * MiB, block);
  // The digest was made from a single block and could not match anyway; without it, the announced
  // size is what has to stop the transfer.
  d.erase("sha256");
  const Outcome out = run_worker(env(), d);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(*out.error, MSG_BROKEN_OFF);
  // Three full blocks and at most the start of a fourth, never the server's gigabyte.
  EXPECT_GE(out.progress.size(), 3u);
  EXPECT_LE(out.progress.size(), 4u);
  EXPECT_TRUE(test::entries(downloads()).empty());
  EXPECT_TRUE(service.requests("/api/complete").empty());
}

TEST_F(DownloadWorker, BytesPastTheAnnouncedLengthAreNotPartOfTheFile) {
  const std::string body = test::make_bytes(MiB + 100);
  Reply r = Reply::file(body + "extra bytes that no Content-Length covers");
  // The announced length ends at the body, so the rest lies outside the reply and the download
  // succeeds. This is the opposite of a body longer than file_size, where the surplus belongs to
  // the reply and the download fails.
  r.announced_length = body.size();
  service.route("GET", "/files/setup", r);
  const Outcome out = run_worker(env(), descriptor(service.url("/files/setup"), body.size(), body));
  ASSERT_TRUE(out.saved) << out.error.value_or("");
  EXPECT_EQ(test::read_file(*out.saved), body);
}

// The report comes after the file has been checked and moved into place, so a failure there yields
// an error but must not take the file away. That holds for a token missing or unfit for a header
// too: the file is on the disk all the same.
TEST_F(DownloadWorker, AFailedReportLeavesTheVerifiedFile) {
  struct Case {
    const char* what;
    std::function<void(TestService&, nlohmann::json&)> setup;
    std::string message;
  };
  const Case cases[] = {
      {"report refused",
       [](TestService& s, auto&) {
         s.route("POST", "/api/complete", Reply::json(500, R"({"detail": "Отчёт не принят"})"));
       },
       "Отчёт не принят"},
      {"report answered with an empty body",
       [](TestService& s, auto&) { s.route("POST", "/api/complete", Reply::json(200, "")); },
       std::string(MSG_BAD_ANSWER)},
      // The JSON reader quotes what it last read in its words.
      {"report answered with the token in broken JSON",
       [](TestService& s, auto&) {
         s.route("POST", "/api/complete", Reply::json(200, R"({"token": ")" + test::SESSION_TOKEN));
       },
       std::string(MSG_BAD_ANSWER)},
      {"token that would inject a header",
       [](auto&, nlohmann::json& d) { d["session_token"] = "t\r\nX-Evil: 1"; },
       "Ключ сеанса от сервиса загрузки содержит недопустимые символы"},
      {"no token", [](auto&, nlohmann::json& d) { d.erase("session_token"); },
       "В ответе сервиса загрузки нет поля session_token"},
  };
  const std::string body = test::make_bytes(MiB + 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    TestService s;
    s.route("POST", "/api/complete", Reply::json(200, "{}"));
    s.route("GET", "/files/setup", Reply::file(body));
    nlohmann::json d = descriptor(s.url("/files/setup"), body.size(), body);
    c.setup(s, d);
    const ServiceEnvironment e = test::make_env(s.base_url(), box.root());
    const Outcome first = run_worker(e, d);
    ASSERT_TRUE(first.error);
    // The error may say more than the reason, so the case's message is looked for inside it.
    EXPECT_NE(first.error->find(c.message), std::string::npos) << *first.error;
    EXPECT_EQ(test::read_file(box.root() / "Downloads" / "Setup.zip"), body);
    // Trying again saves another copy beside the first.
    const Outcome second = run_worker(e, d);
    // The name is taken by then, so the second run chooses "Setup (2).zip" and overwrites nothing.
    // It is listed first because a space sorts before a full stop.
    ASSERT_TRUE(second.error);
    EXPECT_EQ(test::entries(box.root() / "Downloads"),
              (std::vector<std::string>{"Setup (2).zip", "Setup.zip"}));
  }
}

TEST_F(DownloadWorker, TheReportFollowsTheHttpsRule) {
  const std::string body = test::make_bytes(10);
  nlohmann::json d = serve(body);
  ServiceEnvironment e = env();
  std::const_pointer_cast<LoaderConfig>(e.config)->API_URL =
      "http://127.0.0.2:" + std::to_string(service.port());
  const Outcome out = run_worker(e, d);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(*out.error, MSG_HTTPS_REQUIRED);
  EXPECT_TRUE(service.requests("/api/complete").empty());
}

TEST_F(DownloadWorker, AFailedFinalFlushFailsTheDownloadAndLeavesNothing) {
  const std::string body = test::make_bytes(3 * MiB + 11);
  ServiceEnvironment e = env();
  std::atomic<int> asked = 0;
  e.hooks.sync_fault = [&](FileStep step) {
    // An empty error code means no fault, so flushes during the transfer go through and just the
    // final one fails.
    if (step != FileStep::flushed_at_end) return std::error_code();
    ++asked;
    return std::make_error_code(std::errc::io_error);
  };
  const Outcome out = run_worker(e, serve(body));
  ASSERT_TRUE(out.error);
  EXPECT_EQ(*out.error, "Не удалось записать файл: ошибка ввода-вывода");
  // A failed final flush is not tried again: a later success would not prove that the bytes lost
  // in the first attempt had reached the disk.
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(test::entries(downloads()).empty());
  EXPECT_TRUE(service.requests("/api/complete").empty());
}

// A power cut must never leave a record that claims bytes the disk does not hold: each flush
// call is watched on its way to the kernel, what the file held when it was made counts as on
// the disk once it returned, and every record met at a flush, and at the end, must hash to
// those bytes. The final fsync is made, once, before the rename.
TEST_F(DownloadWorker, TheRecordClaimsOnlyWhatAFlushPutOnTheDisk) {
  if (!test::sync_calls_watched()) GTEST_SKIP() << "the flush calls are watched on Linux only";
  const std::string body = test::make_bytes(5 * MiB + 7);
  const std::string head =
      "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n";
  struct Case {
    const char* what;
    bool gives_up;  // the line goes down after 1.5 MiB, else the body comes a MiB at a time
    std::uint64_t flush_interval;
    std::size_t final_fsyncs;
  };
  // The first case has flushes due at 2 and 4 MiB of its 5 MiB and 7 bytes, and ends with the one
  // full fsync. The second receives 1.5 MiB, far below its interval of 8 MiB, so the flush seen
  // there is the one made on giving up, and no fsync follows.
  const Case cases[] = {
      {"flushed as it comes, then before the rename", false, 2 * MiB, 1},
      {"kept when the download gives up", true, 8 * MiB, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    std::atomic<int> connections = 0;
    test::RawService files([&](test::RawConnection& conn, const std::string&) {
      // The first connection gets the cut body; later ones are closed without an answer, so
      // another attempt cannot complete the file.
      if (connections++ > 0 && c.gives_up) return;  // closed before a word is said
      if (!conn.send(head)) return;
      const std::size_t end = c.gives_up ? MiB + MiB / 2 : body.size();
      // A pause after each MiB: the hasher is done with a block long before a flush starts.
      for (std::size_t at = 0; at < end; at += MiB)
        if (!conn.send(std::string_view(body).substr(at, std::min(MiB, end - at))) ||
            !conn.pause(100ms))
          return;
    });
    ServiceEnvironment e = test::make_env(service.base_url(), box.root());
    e.flush_interval = c.flush_interval;
    const fs::path part = box.root() / "Downloads" / "Setup.zip.part";
    const fs::path record = record_file(kept_partials_folder(e), part);
    std::mutex mutex;
    // pending is what the file held when the latest flush call began, and durable is what a call
    // that returned has vouched for. Both are guarded by the mutex while the watcher is in place.
    std::string durable, pending;
    int checked = 0, broken = 0, fsyncs = 0, fdatasyncs = 0;
    // A record that cannot be read or that claims no bytes is passed over and not counted.
    // Otherwise the claimed length must fit within durable, and the hash of that prefix must equal
    // the recorded one: a claim of 4 MiB with 2 MiB durable counts as broken.
    const auto check_record = [&] {
      const auto r = parse_record(test::read_file(record));
      if (!r || r->flushed == 0) return;
      ++checked;
      if (r->flushed > durable.size() ||
          test::sha256_hex(std::string_view(durable).substr(0, r->flushed)) != r->flushed_sha256)
        ++broken;
    };
    test::watch_sync_calls([&](const fs::path& file, bool full, test::SyncPhase phase) {
      // Calls for other files are left out, since they say nothing about the download's own bytes.
      if (file != part) return;
      const std::lock_guard lock(mutex);
      if (phase == test::SyncPhase::returned_ok) {
        // The copy taken at the start of the call is used, not the file as it is now: bytes
        // written while the call ran may have missed it. If a call fails, durable keeps its
        // earlier value.
        durable = pending;
        return;
      }
      ++(full ? fsyncs : fdatasyncs);
      // The check precedes the new copy, so a record written too early is measured against what
      // earlier flushes achieved and not against the call just starting.
      check_record();
      pending = test::read_file(part);
    });
    nlohmann::json d = descriptor(files.url("/files/Setup.zip"), body.size(), body);
    const Outcome out = run_worker(e, d);
    // The watcher refers to local variables, so it has to be removed before they go; after that,
    // check_record can run without the lock.
    test::watch_sync_calls({});
    check_record();
    if (c.gives_up) {
      EXPECT_EQ(out.error.value_or(""), MSG_BROKEN_OFF);
      const auto kept = parse_record(test::read_file(record));
      ASSERT_TRUE(kept);
      // Everything that arrived is claimed, the half block at the end included, and not just the
      // whole blocks.
      EXPECT_EQ(kept->flushed, MiB + MiB / 2);
    } else {
      ASSERT_TRUE(out.saved) << out.error.value_or("");
      EXPECT_EQ(test::read_file(*out.saved), body);
    }
    EXPECT_GE(fdatasyncs, 1);
    EXPECT_EQ(fsyncs, static_cast<int>(c.final_fsyncs));
    // Without this, a run in which no record was found would pass with broken still at 0.
    EXPECT_GE(checked, 1) << "no record was ever checked";
    EXPECT_EQ(broken, 0);
  }
}

// The free space is asked before the request; too little fails at once, without root and
// without a full disk.
}  // namespace
}  // namespace lumikon
