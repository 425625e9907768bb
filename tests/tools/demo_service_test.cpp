// The stand-in download service, spoken to over real sockets on 127.0.0.1.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "access_codes.hpp"
#include "demo_service.hpp"
#include "sandbox.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lumikon::demo::AccessCode;
using lumikon::demo::DemoService;
using lumikon::demo::DemoServiceOptions;
using lumikon::test::Sandbox;
using nlohmann::json;

// SHA-256 of "abc" (FIPS 180-2, appendix B.1).
constexpr const char* ABC_SHA256 =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Bytes that differ from block to block, so a misplaced chunk cannot go unnoticed.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x & 0xFF);
  }
  return bytes;
}

const std::string BIG = pattern_bytes(3 * 1024 * 1024 + 7);  // several provider chunks

class DemoServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(files() / "abc.txt", "abc");
    write_file(files() / "ЛУМИКОН Setup.bin", BIG);
  }

  fs::path files() const { return sandbox_.root() / "files"; }

  DemoServiceOptions options() const {
    DemoServiceOptions o;
    o.files_dir = files();
    o.codes = {{"ABC-12345", AccessCode{"windows", "abc.txt"}},
               {"BIG-12345", AccessCode{"windows", "ЛУМИКОН Setup.bin"}},
               {"MAC-12345", AccessCode{"mac", "abc.txt"}},
               {"GONE-12345", AccessCode{"mac", "missing.zip"}}};
    o.completions_file = sandbox_.root() / "completions.jsonl";
    return o;
  }

  DemoService& start(DemoServiceOptions o) {
    service_ = std::make_unique<DemoService>(std::move(o));
    service_->start();
    client_ = std::make_unique<httplib::Client>(service_->base_url());
    return *service_;
  }
  DemoService& start() { return start(options()); }

  httplib::Result post(const std::string& path, const std::string& body,
                       const httplib::Headers& headers = {}) {
    return client_->Post(path.c_str(), headers, body, "application/json");
  }

  json activate(const std::string& code, const std::string& platform = "windows") {
    auto res = post("/api/activate", json{{"code", code}, {"platform", platform}}.dump());
    EXPECT_TRUE(res) << "no answer";
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << res->body;
    return json::parse(res->body);
  }

  // GET of an absolute download_url, split into the path for this client.
  httplib::Result fetch(const std::string& url, const httplib::Headers& headers = {}) {
    const auto base = service_->base_url();
    EXPECT_EQ(url.rfind(base + "/", 0), 0u) << url;
    return client_->Get(url.substr(base.size()).c_str(), headers);
  }

  Sandbox sandbox_;
  std::unique_ptr<DemoService> service_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(DemoServiceTest, ListensOnLoopbackByDefault) {
  const auto& service = start();
  EXPECT_GT(service.port(), 0);
  EXPECT_EQ(service.base_url(), "http://127.0.0.1:" + std::to_string(service.port()));
}

TEST_F(DemoServiceTest, ActivationAnswersWithADescriptorOfTheRealFile) {
  start();
  const auto descriptor = activate("ABC-12345");
  EXPECT_EQ(descriptor.at("file_name"), "abc.txt");
  EXPECT_EQ(descriptor.at("file_size"), 3);
  EXPECT_EQ(descriptor.at("sha256"), ABC_SHA256);
  EXPECT_TRUE(std::regex_match(descriptor.at("session_token").get<std::string>(),
                               std::regex("[0-9a-f]{64}")));
  const auto res = fetch(descriptor.at("download_url"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "abc");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
}

TEST_F(DemoServiceTest, EachActivationGetsItsOwnTokenAndLink) {
  start();
  const auto first = activate("ABC-12345");
  const auto second = activate("ABC-12345");
  EXPECT_NE(first.at("session_token"), second.at("session_token"));
  EXPECT_NE(first.at("download_url"), second.at("download_url"));
}

TEST_F(DemoServiceTest, LargeFileStreamsIntactWithRangesAndAnUnguessableLink) {
  start();
  const auto descriptor = activate("BIG-12345");
  EXPECT_EQ(descriptor.at("file_name"), "ЛУМИКОН Setup.bin");
  EXPECT_EQ(descriptor.at("file_size"), BIG.size());
  const std::string url = descriptor.at("download_url");
  EXPECT_NE(url.find("/%D0%9B%D0%A3%D0%9C%D0%98%D0%9A%D0%9E%D0%9D%20Setup.bin"), std::string::npos);

  const auto whole = fetch(url);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), BIG.size());
  EXPECT_TRUE(whole->body == BIG);

  const auto part = fetch(url, {{"Range", "bytes=1048570-1048589"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, BIG.substr(1048570, 20));

  const auto guessed = client_->Get("/download/00000000000000000000000000000000/x");
  ASSERT_TRUE(guessed);
  EXPECT_EQ(guessed->status, 404);
}

TEST_F(DemoServiceTest, RefusalsCarryARussianDetail) {
  start();
  struct Row {
    const char* name;
    std::string body;
    int status;
    const char* detail;
  };
  const Row rows[] = {
      {"unknown code", R"({"code": "NOPE-12345", "platform": "windows"})", 404,
       "Код доступа не найден. Проверьте код и попробуйте ещё раз"},
      {"windows code asked for mac", R"({"code": "ABC-12345", "platform": "mac"})", 409,
       "Этот код доступа выдан для версии ЛУМИКОНА для Windows"},
      {"mac code asked for windows", R"({"code": "MAC-12345", "platform": "windows"})", 409,
       "Этот код доступа выдан для версии ЛУМИКОНА для Mac"},
      {"unknown platform", R"({"code": "ABC-12345", "platform": "linux"})", 400,
       "Неизвестная версия программы"},
      {"file missing on disk", R"({"code": "GONE-12345", "platform": "mac"})", 503,
       "Файл программы временно недоступен. Попробуйте позже"},
      {"not JSON", "code=ABC-12345", 400, "Некорректный запрос к сервису загрузки"},
      {"JSON but not an object", R"(["ABC-12345", "windows"])", 400,
       "Некорректный запрос к сервису загрузки"},
      {"code is not a text", R"({"code": 12345, "platform": "windows"})", 400,
       "Некорректный запрос к сервису загрузки"},
      {"no platform", R"({"code": "ABC-12345"})", 400, "Некорректный запрос к сервису загрузки"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto res = post("/api/activate", row.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, row.status);
    EXPECT_EQ(json::parse(res->body), (json{{"detail", row.detail}}));
  }
  const auto nowhere = client_->Get("/api/nowhere");
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(nowhere->status, 404);
  EXPECT_EQ(json::parse(nowhere->body), (json{{"detail", "Не найдено"}}));
}

TEST_F(DemoServiceTest, CompletionNeedsAnIssuedTokenAndTheIssuedFile) {
  const auto& service = start();
  const auto descriptor = activate("ABC-12345");
  const std::string token = descriptor.at("session_token");
  const std::string good = json{{"file_size", 3}, {"sha256", ABC_SHA256}}.dump();

  struct Row {
    const char* name;
    httplib::Headers headers;
    std::string body;
    int status;
  };
  const Row refused[] = {
      {"no Authorization", {}, good, 401},
      {"token never issued", {{"Authorization", "Bearer " + std::string(64, 'a')}}, good, 401},
      {"not a bearer token", {{"Authorization", "Basic " + token}}, good, 401},
      {"empty bearer", {{"Authorization", "Bearer "}}, good, 401},
      {"size differs",
       {{"Authorization", "Bearer " + token}},
       json{{"file_size", 4}, {"sha256", ABC_SHA256}}.dump(),
       422},
      {"digest differs",
       {{"Authorization", "Bearer " + token}},
       json{{"file_size", 3}, {"sha256", std::string(64, '0')}}.dump(),
       422},
      {"size is not a number",
       {{"Authorization", "Bearer " + token}},
       json{{"file_size", "3"}, {"sha256", ABC_SHA256}}.dump(),
       400},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    const auto res = post("/api/complete", row.body, row.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, row.status);
    EXPECT_TRUE(json::parse(res->body).at("detail").is_string());
  }
  EXPECT_TRUE(service.completions().empty());
  EXPECT_FALSE(fs::exists(sandbox_.root() / "completions.jsonl"));

  // Upper-case hex is the same digest.
  std::string upper = ABC_SHA256;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const auto res = post("/api/complete", json{{"file_size", 3}, {"sha256", upper}}.dump(),
                        {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body), (json{{"status", "ok"}}));

  const auto completions = service.completions();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].code, "ABC-12345");
  EXPECT_EQ(completions[0].file_name, "abc.txt");
  const auto line = json::parse(read_file(sandbox_.root() / "completions.jsonl"));
  EXPECT_EQ(line.at("code"), "ABC-12345");
  EXPECT_EQ(line.at("file_size"), 3);
  EXPECT_EQ(line.at("sha256"), ABC_SHA256);
}

TEST_F(DemoServiceTest, ThrottledDownloadTakesAtLeastItsShare) {
  auto o = options();
  o.rate_bytes_per_second = 4 * 1024 * 1024;
  start(std::move(o));
  const auto descriptor = activate("BIG-12345");
  const auto began = std::chrono::steady_clock::now();
  const auto res = fetch(descriptor.at("download_url"));
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->body == BIG);
  // 3 MiB at 4 MiB/s: the pacing cannot finish sooner than 3/4 s.
  EXPECT_GE(took, std::chrono::milliseconds(700));
}

TEST_F(DemoServiceTest, DropsEachDownloadsFirstConnectionOnceWhenAsked) {
  auto o = options();
  o.drop_after_bytes = 1000000;
  start(std::move(o));
  const auto descriptor = activate("BIG-12345");
  const std::string url = descriptor.at("download_url");
  const auto first = fetch(url);
  // Cut short: either no complete answer at all, or fewer bytes than announced.
  EXPECT_TRUE(!first || first->body.size() < BIG.size());
  const auto rest =
      fetch(url, {{"Range", "bytes=1000000-"},
                  {"If-Range", "\"" + descriptor.at("sha256").get<std::string>() + "\""}});
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status, 206);
  EXPECT_EQ(rest->get_header_value("ETag"),
            "\"" + descriptor.at("sha256").get<std::string>() + "\"");
  EXPECT_TRUE(rest->body == BIG.substr(1000000));
  const auto again = fetch(url);  // only the first connection of a ticket drops
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->body == BIG);
  // Another activation's ticket drops once too.
  const auto other = fetch(activate("BIG-12345").at("download_url"));
  EXPECT_TRUE(!other || other->body.size() < BIG.size());
}

// The note a script waits for to end the program as a customer would: once per run, when a
// connection has sent the file up to the byte, whichever range it began at before it.
TEST_F(DemoServiceTest, NotesOnceWhenTheFileHasBeenSentUpToTheByte) {
  struct Case {
    const char* what;
    std::vector<std::string> ranges;  // of each request in turn, "" for the whole file
    std::size_t notes;
  };
  const Case cases[] = {
      {"a whole download", {""}, 1},
      {"a range from before the byte", {"bytes=999000-"}, 1},
      {"a range from past the byte", {"bytes=1000001-"}, 0},
      {"three whole downloads", {"", "", ""}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex mutex;
    std::vector<std::string> notes;
    auto o = options();
    o.note_at_byte = 1000000;
    o.log = [&](const std::string& line) {
      const std::lock_guard lock(mutex);
      if (line.rfind("sent: ", 0) == 0) notes.push_back(line);
    };
    start(std::move(o));
    const std::string url = activate("BIG-12345").at("download_url");
    for (const std::string& range : c.ranges) {
      httplib::Headers headers;
      if (!range.empty()) headers.emplace("Range", range);
      const auto got = fetch(url, headers);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->status, range.empty() ? 200 : 206);
    }
    service_.reset();
    const std::lock_guard lock(mutex);
    EXPECT_EQ(notes.size(), c.notes);
    for (const std::string& note : notes) EXPECT_EQ(note, "sent: the file up to byte 1000000");
  }
}

// The outage begins with the first drop of the run: meanwhile no download gets a byte of the
// file, whatever its ticket; afterwards every one works, and nothing drops any more.
TEST_F(DemoServiceTest, AnOutageBeginsWithTheFirstDropAndEndsOnTime) {
  auto o = options();
  o.drop_after_bytes = 1000000;
  o.outage = std::chrono::seconds(2);
  start(std::move(o));
  const auto descriptor = activate("BIG-12345");
  const std::string url = descriptor.at("download_url");
  const httplib::Headers rest_headers = {
      {"Range", "bytes=1000000-"},
      {"If-Range", "\"" + descriptor.at("sha256").get<std::string>() + "\""}};
  const auto began = std::chrono::steady_clock::now();
  const auto first = fetch(url);
  EXPECT_TRUE(!first || first->body.size() < BIG.size());
  for (const std::string& during :
       {url, activate("BIG-12345").at("download_url").get<std::string>()}) {
    const auto res = fetch(during, rest_headers);
    EXPECT_TRUE(!res || res->body.empty()) << res->body.size();
  }
  if (std::chrono::steady_clock::now() - began > std::chrono::milliseconds(1800))
    GTEST_SKIP() << "the requests took longer than the outage: what they saw proves nothing";
  std::this_thread::sleep_until(began + std::chrono::milliseconds(2300));
  const auto rest = fetch(url, rest_headers);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status, 206);
  EXPECT_TRUE(rest->body == BIG.substr(1000000));
  const auto other = fetch(activate("BIG-12345").at("download_url"));
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->body == BIG);
}

TEST_F(DemoServiceTest, PublicUrlBecomesTheBaseOfDownloadLinks) {
  auto o = options();
  o.public_url = "https://downloads.example.org/base//";
  start(std::move(o));
  const std::string url = activate("ABC-12345").at("download_url");
  EXPECT_EQ(url.rfind("https://downloads.example.org/base/download/", 0), 0u) << url;
}

TEST_F(DemoServiceTest, SpeaksVerifiedHttpsWithACertificate) {
  auto o = options();
  o.cert_file = TEST_CERT_FILE;
  o.key_file = TEST_KEY_FILE;
  const auto& service = start(std::move(o));
  EXPECT_EQ(service.base_url().rfind("https://127.0.0.1:", 0), 0u);

  httplib::SSLClient tls("127.0.0.1", service.port());
  tls.set_ca_cert_path(TEST_CERT_FILE);
  tls.enable_server_certificate_verification(true);
  const auto res = tls.Post("/api/activate", R"({"code": "ABC-12345", "platform": "windows"})",
                            "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  const std::string url = json::parse(res->body).at("download_url");
  EXPECT_EQ(url.rfind(service.base_url() + "/download/", 0), 0u) << url;
  const auto file = tls.Get(url.substr(service.base_url().size()).c_str());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->body, "abc");
}

TEST_F(DemoServiceTest, RefusesToStartWithHalfACertificateOrABusyPort) {
  auto half = options();
  half.cert_file = TEST_CERT_FILE;
  EXPECT_THROW(DemoService(std::move(half)).start(), std::runtime_error);

  const auto& running = start();
  auto busy = options();
  busy.port = running.port();
  EXPECT_THROW(DemoService(std::move(busy)).start(), std::runtime_error);
}

TEST(AccessCodes, ReadsCodesAndRefusesFilesOutsideTheFolder) {
  const auto codes = lumikon::demo::parse_access_codes(
      R"({"WIN-1": {"platform": "windows", "file": "sub/./Setup.zip"},
          "MAC-1": {"platform": "mac", "file": "ЛУМИКОН.dmg", "note": "ignored"}})");
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes.at("WIN-1").platform, "windows");
  EXPECT_EQ(codes.at("WIN-1").file, fs::path("sub/Setup.zip"));
  EXPECT_EQ(codes.at("MAC-1").file, fs::path(u8"ЛУМИКОН.dmg"));

  const char* refused[] = {
      "",
      "[]",
      R"({"": {"platform": "mac", "file": "a"}})",
      R"({"A": "a.zip"})",
      R"({"A": {"platform": "linux", "file": "a"}})",
      R"({"A": {"platform": "Mac", "file": "a"}})",
      R"({"A": {"platform": "mac"}})",
      R"({"A": {"platform": "mac", "file": 1}})",
      R"({"A": {"platform": "mac", "file": ""}})",
      R"({"A": {"platform": "mac", "file": "../secret"}})",
      R"({"A": {"platform": "mac", "file": "sub/../../secret"}})",
      R"({"A": {"platform": "mac", "file": "/etc/passwd"}})",
      R"({"A": {"platform": "mac", "file": "sub/"}})",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_THROW(lumikon::demo::parse_access_codes(text), std::runtime_error);
  }
}

// The command-line service as the demo script runs it: a free port, the URL in a file,
// a clean stop on SIGTERM.
TEST(DemoServiceCommand, PublishesItsUrlAndStopsOnTerm) {
  Sandbox sandbox;
  write_file(sandbox.root() / "files" / "abc.txt", "abc");
  write_file(sandbox.root() / "codes.json",
             R"({"ABC-12345": {"platform": "windows", "file": "abc.txt"}})");
  const fs::path url_file = sandbox.root() / "service.url";
  const fs::path log_file = sandbox.root() / "service.log";

  std::vector<std::string> args{DEMO_SERVICE_EXE,
                                "--files",
                                (sandbox.root() / "files").string(),
                                "--codes",
                                (sandbox.root() / "codes.json").string(),
                                "--port",
                                "0",
                                "--url-file",
                                url_file.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, DEMO_SERVICE_EXE, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  for (int i = 0; i < 500 && !fs::exists(url_file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string url = read_file(url_file);
  ASSERT_FALSE(url.empty()) << read_file(log_file);
  url.pop_back();  // newline
  EXPECT_TRUE(std::regex_match(url, std::regex(R"(http://127\.0\.0\.1:[0-9]+)"))) << url;

  httplib::Client client(url);
  const auto res = client.Post("/api/activate", R"({"code": "ABC-12345", "platform": "windows"})",
                               "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(read_file(log_file).find("activated: code ABC-12345 -> abc.txt, 3 bytes"),
            std::string::npos);
}

TEST(DemoServiceCommand, RefusesABrokenCodesFile) {
  Sandbox sandbox;
  fs::create_directories(sandbox.root() / "files");
  write_file(sandbox.root() / "codes.json", R"({"A": {"platform": "mac", "file": "../x"}})");
  const std::string command = std::string(DEMO_SERVICE_EXE) + " --files '" +
                              (sandbox.root() / "files").string() + "' --codes '" +
                              (sandbox.root() / "codes.json").string() + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

}  // namespace
