// A transfer that breaks off goes on in the same partial file, never at the cost of a byte
// that the final checks have not passed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "file_server.hpp"
#include "raw_service.hpp"
#include "service/files/partial/kept_partials.hpp"
#include "service/limits.hpp"
#include "service/messages.hpp"
#include "service/workers.hpp"
#include "support.hpp"

namespace lumikon {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FileServer;
using test::RawConnection;
using test::RawService;
using test::Reply;
using test::Sandbox;
using test::TestService;

constexpr std::size_t MiB = 1048576;

struct RunResult {
  std::vector<ProgressEvent> progress;
  std::optional<std::filesystem::path> saved;
  std::string error;
  std::vector<std::chrono::milliseconds> pauses;
};

class Resume : public ::testing::Test {
 protected:
  Resume() { service.route("POST", "/api/complete", Reply::json(200, "{}")); }

  // The pauses of `schedule`, then the download fails: its patience is their sum.
  RunResult run(const std::string& url, const std::string& body, bool with_digest = true,
                std::vector<std::chrono::milliseconds> schedule = {5ms, 5ms, 5ms, 5ms, 5ms}) {
    ServiceEnvironment env = test::make_env(service.base_url(), box.root());
    // Short enough for the rows that fall silent (3 s), long enough that a busy machine never
    // looks like a stalled or unreachable server: it is the connect time-out as well.
    env.file_timeout = 1500ms;
    env.resume_patience = 0ms;
    for (const auto pause : schedule) env.resume_patience += pause;
    env.resume_delay_after = schedule.empty() ? 5ms : schedule.back();
    env.resume_delays = std::move(schedule);
    return run_in(env, url, body, with_digest);
  }

  // With the program's own schedule and patience, the time passed without waiting.
  RunResult run_as_the_program(const std::string& url, const std::string& body) {
    ServiceEnvironment env = test::make_env(service.base_url(), box.root());
    const ServiceEnvironment program;
    env.resume_delays = program.resume_delays;
    env.resume_delay_after = program.resume_delay_after;
    env.resume_patience = program.resume_patience;
    return run_in(env, url, body, true);
  }

  // The time as the download sees it: it passes only in the download's pauses.
  std::chrono::milliseconds elapsed() const { return std::chrono::milliseconds(elapsed_ms_); }

  RunResult run_in(ServiceEnvironment env, const std::string& url, const std::string& body,
                   bool with_digest) {
    env.file_timeout = file_timeout_;
    env.max_file_requests = max_file_requests_;
    RunResult out;
    env.hooks.sleep = [this, &out](std::chrono::milliseconds d) {
      out.pauses.push_back(d);
      elapsed_ms_ += d.count();
    };
    env.hooks.now = [this] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(elapsed_ms_));
    };
    nlohmann::json d = {{"download_url", url},
                        {"file_name", "Setup.zip"},
                        {"file_size", body.size()},
                        {"session_token", test::SESSION_TOKEN}};
    if (with_digest) d["sha256"] = test::sha256_hex(body);
    std::thread(_download_worker, env, d).join();
    for (auto& event : test::drain(*env.events)) {
      if (auto* p = std::get_if<ProgressEvent>(&event)) out.progress.push_back(*p);
      if (auto* c = std::get_if<CompleteEvent>(&event)) out.saved = c->path;
      if (auto* e = std::get_if<ErrorEvent>(&event)) {
        out.error = e->message;
        test::expect_no_secrets(env, e->details);
      }
    }
    return out;
  }

  std::filesystem::path downloads() const { return box.root() / "Downloads"; }

  Sandbox box;
  TestService service;
  std::atomic<std::int64_t> elapsed_ms_ = 0;
  std::size_t max_file_requests_ = MAX_FILE_REQUESTS;
  std::chrono::milliseconds file_timeout_ = 300ms;
};

bool never_goes_back(const std::vector<ProgressEvent>& progress) {
  for (std::size_t k = 1; k < progress.size(); ++k)
    if (progress[k].value < progress[k - 1].value) return false;
  return true;
}

TEST_F(Resume, GoesOnFromWhereTheConnectionDropped) {
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    std::vector<std::string> ranges;  // the Range asked for by each request, "" for none
  };
  const std::size_t size = 5 * MiB + 123;
  const Case cases[] = {
      {"cut once after 1.5 MiB",
       {{.cut_after = MiB + MiB / 2, .etag = "\"v1\""}, {.etag = "\"v1\""}},
       {"", "bytes=1572864-"}},
      {"cut twice, the second time on a block edge",
       {{.cut_after = MiB + MiB / 2, .etag = "\"v1\""},
        {.cut_after = MiB / 2, .etag = "\"v1\""},
        {.etag = "\"v1\""}},
       {"", "bytes=1572864-", "bytes=2097152-"}},
      {"cut in the middle of a block, twice",
       {{.cut_after = 300000, .etag = "\"v1\""},
        {.cut_after = 1234567, .etag = "\"v1\""},
        {.etag = "\"v1\""}},
       {"", "bytes=300000-", "bytes=1534567-"}},
      {"a stall, then a working resume",
       {{.cut_after = 2 * MiB + 7, .stall_at_cut = 3s, .etag = "\"v1\""}, {.etag = "\"v1\""}},
       {"", "bytes=2097159-"}},
  };
  const std::string body = test::make_bytes(size);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    std::swap(box, fresh);
    FileServer files(body, c.answers);
    const std::size_t reports_before = service.requests("/api/complete").size();
    const RunResult r = run(files.url(), body);
    ASSERT_TRUE(r.saved) << r.error;
    EXPECT_EQ(test::read_file(*r.saved), body);
    EXPECT_EQ(test::entries(downloads()), std::vector<std::string>{"Setup.zip"});
    const auto heads = files.heads();
    ASSERT_EQ(heads.size(), c.ranges.size());
    for (std::size_t k = 0; k < heads.size(); ++k) {
      const bool ranged = !c.ranges[k].empty();
      const std::string head = heads[k] + "\r\n";
      EXPECT_EQ(head.find("\r\nRange: " + c.ranges[k] + "\r\n") != std::string::npos, ranged)
          << head;
      EXPECT_EQ(head.find("\r\nIf-Range: \"v1\"\r\n") != std::string::npos, ranged) << head;
    }
    EXPECT_TRUE(never_goes_back(r.progress));
    EXPECT_DOUBLE_EQ(r.progress.back().value, 100.0);
    EXPECT_EQ(std::count_if(r.progress.begin(), r.progress.end(),
                            [](const ProgressEvent& p) { return p.status == MSG_RESUMING; }),
              static_cast<long>(c.ranges.size() - 1));
    // The window's taskbar button shows a pause exactly while the transfer waits.
    for (const ProgressEvent& p : r.progress)
      EXPECT_EQ(p.waiting, p.status == MSG_RESUMING) << p.status;
    EXPECT_EQ(service.requests("/api/complete").size(), reports_before + 1);
    EXPECT_EQ(service.requests("/api/complete").back().body,
              R"({"file_size": )" + std::to_string(size) + R"(, "sha256": ")" +
                  test::sha256_hex(body) + R"("})");
  }
}

TEST_F(Resume, StartsAgainWhenTheServerSendsTheWholeFile) {
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    bool with_digest;
    std::string error;  // "" when the download succeeds with `final_body`
    bool final_is_second_body;
    std::size_t requests = 2;
  };
  const std::string body = test::make_bytes(3 * MiB + 5);
  const std::string other = test::make_bytes(3 * MiB + 5, 7);
  const Case cases[] = {
      {"the server ignores ranges",
       {{.cut_after = 2 * MiB + 1, .honour_range = false, .etag = "\"v1\""},
        {.honour_range = false, .etag = "\"v1\""}},
       true,
       "",
       false},
      {"the file changed: If-Range brings the new one, and the digest refuses it",
       {{.cut_after = MiB, .etag = "\"v1\""}, {.body = other, .etag = "\"v2\""}},
       true,
       std::string(MSG_BAD_DIGEST),
       false},
      {"the file changed and no digest: the whole new file is what arrives",
       {{.cut_after = MiB, .etag = "\"v1\""}, {.body = other, .etag = "\"v2\""}},
       false,
       "",
       true},
      {"Last-Modified stands in for a missing ETag",
       {{.cut_after = MiB, .last_modified = "Tue, 15 Dec 2026 10:00:00 GMT"},
        {.last_modified = "Tue, 15 Dec 2026 10:00:00 GMT"}},
       false,
       "",
       false},
      // What a range brought is written over, from the start of the file.
      {"a whole file after a range that broke off too",
       {{.cut_after = MiB + 5, .etag = "\"v1\""},
        {.cut_after = MiB, .etag = "\"v1\""},
        {.honour_range = false, .etag = "\"v1\""}},
       false,
       "",
       false,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    std::swap(box, fresh);
    FileServer files(body, c.answers);
    const RunResult r = run(files.url(), body, c.with_digest);
    EXPECT_EQ(r.error, c.error);
    if (c.error.empty()) {
      ASSERT_TRUE(r.saved);
      EXPECT_EQ(test::read_file(*r.saved), c.final_is_second_body ? other : body);
    } else {
      EXPECT_TRUE(test::entries(downloads()).empty());
    }
    EXPECT_EQ(files.heads().size(), c.requests);
  }
}

// Each request's Range and If-Range, "" for none.
struct Asked {
  std::string range;
  std::string if_range;
};

void expect_asked(const std::vector<std::string>& heads, const std::vector<Asked>& asked) {
  ASSERT_EQ(heads.size(), asked.size());
  for (std::size_t k = 0; k < heads.size(); ++k) {
    SCOPED_TRACE("request " + std::to_string(k + 1));
    const std::string head = heads[k] + "\r\n";
    for (const auto& [name, value] :
         {std::pair{"Range", asked[k].range}, std::pair{"If-Range", asked[k].if_range}}) {
      const std::string line = "\r\n" + std::string(name) + ": ";
      if (value.empty()) {
        EXPECT_EQ(head.find(line), std::string::npos) << head;
      } else {
        EXPECT_NE(head.find(line + value + "\r\n"), std::string::npos) << head;
      }
    }
  }
}

// A range is taken only when it is of the version whose start is kept: a 206 without the
// validator sent (strong comparison) means the file changed, and a Last-Modified within the
// second of the answer's Date is no validator at all. No digest here would catch a mix.
TEST_F(Resume, NeverStitchesTwoVersions) {
  const std::string body = test::make_bytes(3 * MiB + 5);
  const std::string other = test::make_bytes(3 * MiB + 5, 7);
  const std::string modified = "Tue, 15 Dec 2026 10:00:00 GMT";
  const std::string second_later = "Tue, 15 Dec 2026 10:00:01 GMT";
  const std::string second_earlier = "Tue, 15 Dec 2026 09:59:59 GMT";
  const std::string from_cut = "bytes=" + std::to_string(MiB) + "-";
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    std::vector<Asked> asked;
    bool saved_is_other;
  };
  const Case cases[] = {
      {"a 206 with another ETag",
       {{.cut_after = MiB, .etag = "\"v1\""},
        {.ignore_if_range = true, .body = other, .etag = "\"v2\""},
        {.body = other, .etag = "\"v2\""}},
       {{}, {from_cut, "\"v1\""}, {}},
       true},
      {"a 206 with no ETag",
       {{.cut_after = MiB, .etag = "\"v1\""}, {.ignore_if_range = true, .body = other}},
       {{}, {from_cut, "\"v1\""}, {}},
       true},
      {"a 206 with the weak form of the ETag sent",
       {{.cut_after = MiB, .etag = "\"v1\""},
        {.ignore_if_range = true, .body = other, .etag = "W/\"v1\""}},
       {{}, {from_cut, "\"v1\""}, {}},
       true},
      {"a 206 with another Last-Modified",
       {{.cut_after = MiB, .last_modified = modified, .date = second_later},
        {.ignore_if_range = true,
         .body = other,
         .last_modified = second_later,
         .date = "Tue, 15 Dec 2026 10:00:05 GMT"}},
       {{}, {from_cut, modified}, {}},
       true},
      {"a 206 that comes encoded is no part of the file: the whole file again",
       {{.cut_after = MiB, .etag = "\"v1\""},
        {.etag = "\"v1\"", .content_encoding = "gzip"},
        {.etag = "\"v1\""}},
       {{}, {from_cut, "\"v1\""}, {}},
       false},
      {"a Last-Modified a second older than the Date is a validator",
       {{.cut_after = MiB, .last_modified = modified, .date = second_later},
        {.last_modified = modified, .date = second_later}},
       {{}, {from_cut, modified}},
       false},
      {"a Last-Modified in the second of the Date is not",
       {{.cut_after = MiB, .last_modified = modified, .date = modified},
        {.last_modified = modified, .date = modified}},
       {{}, {}},
       false},
      {"a Last-Modified without a Date is not",
       {{.cut_after = MiB, .last_modified = modified}, {.last_modified = modified}},
       {{}, {}},
       false},
      {"a Last-Modified after the Date is not",
       {{.cut_after = MiB, .last_modified = modified, .date = second_earlier},
        {.last_modified = modified, .date = second_earlier}},
       {{}, {}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    std::swap(box, fresh);
    FileServer files(body, c.answers);
    const RunResult r = run(files.url(), body, /*with_digest=*/false);
    ASSERT_TRUE(r.saved) << r.error;
    EXPECT_TRUE(test::read_file(*r.saved) == (c.saved_is_other ? other : body));
    EXPECT_EQ(test::entries(downloads()), std::vector<std::string>{"Setup.zip"});
    expect_asked(files.heads(), c.asked);
    EXPECT_DOUBLE_EQ(r.progress.back().value, 100.0);
  }
}

// Every byte is in when the transfer breaks before its end: the checks decide, and no range
// past the end is asked for (the server would answer 416).
TEST_F(Resume, AllBytesInThenABreakGoesToTheChecks) {
  const std::string body = test::make_bytes(2 * MiB + 77);
  const std::string other = test::make_bytes(2 * MiB + 77, 5);
  struct Case {
    const char* what;
    Answer answer;
    bool with_digest;
    std::string error;
  };
  const Case cases[] = {
      {"closed before the last chunk",
       {.cut_after = body.size(), .etag = "\"v1\"", .chunked = true},
       true,
       ""},
      {"silent before the last chunk",
       {.cut_after = body.size(), .stall_at_cut = 3s, .etag = "\"v1\"", .chunked = true},
       true,
       ""},
      {"closed before the last chunk, no digest: the length decides",
       {.cut_after = body.size(), .etag = "\"v1\"", .chunked = true},
       false,
       ""},
      {"closed before the last chunk, and the digest refuses the bytes",
       {.cut_after = body.size(), .body = other, .etag = "\"v1\"", .chunked = true},
       true,
       std::string(MSG_BAD_DIGEST)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    std::swap(box, fresh);
    FileServer files(body, {c.answer});
    const RunResult r = run(files.url(), body, c.with_digest);
    EXPECT_EQ(r.error, c.error);
    if (c.error.empty()) {
      ASSERT_TRUE(r.saved);
      EXPECT_TRUE(test::read_file(*r.saved) == body);
    } else {
      EXPECT_TRUE(test::entries(downloads()).empty());
    }
    EXPECT_EQ(files.heads().size(), 1u);
    EXPECT_TRUE(r.pauses.empty());
  }
}

// The descriptor's URL carries the ticket; a redirect's target may be a short-lived one.
TEST_F(Resume, EachResumptionStartsAtTheDescriptorsUrl) {
  const std::string body = test::make_bytes(2 * MiB + 3);
  FileServer files(body, {{.cut_after = MiB, .etag = "\"v1\""}, {.etag = "\"v1\""}});
  service.route("GET", "/moved", Reply::redirect(files.url(), 302));
  const RunResult r = run(service.url("/moved"), body);
  ASSERT_TRUE(r.saved) << r.error;
  EXPECT_TRUE(test::read_file(*r.saved) == body);
  EXPECT_EQ(service.requests("/moved").size(), 2u);
  expect_asked(files.heads(), {{}, {"bytes=" + std::to_string(MiB) + "-", "\"v1\""}});
}

// The endless-body cut counts from where the range began, not from this attempt's first
// byte: 2 MiB were missing, so two blocks and at most the start of a third arrive.
TEST_F(Resume, AContinuationPastTheEndIsCutWithinABlock) {
  const std::string body = test::make_bytes(8 * MiB);
  FileServer files(
      body, {{.cut_after = 6 * MiB, .etag = "\"v1\""}, {.etag = "\"v1\"", .extra = 16 * MiB}});
  const RunResult r = run(files.url(), body);
  EXPECT_EQ(r.error, MSG_BROKEN_OFF);
  EXPECT_EQ(files.heads().size(), 2u);
  const auto resumed =
      std::find_if(r.progress.begin(), r.progress.end(),
                   [](const ProgressEvent& p) { return p.status == MSG_RESUMING; });
  ASSERT_NE(resumed, r.progress.end());
  EXPECT_LE(r.progress.end() - resumed - 1, 3);
  EXPECT_TRUE(test::entries(downloads()).empty());
  EXPECT_TRUE(service.requests("/api/complete").empty());
}

TEST_F(Resume, WithoutAValidatorOrADigestAsksForTheWholeFileAgain) {
  const std::string body = test::make_bytes(2 * MiB + 9);
  for (const char* etag : {"", "W/\"weak\""}) {
    SCOPED_TRACE(etag);
    Sandbox fresh;
    std::swap(box, fresh);
    FileServer files(body, {{.cut_after = MiB + 3, .etag = etag}, {.etag = etag}});
    const RunResult r = run(files.url(), body, /*with_digest=*/false);
    ASSERT_TRUE(r.saved) << r.error;
    EXPECT_EQ(test::read_file(*r.saved), body);
    const auto heads = files.heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[1].find("\r\nRange:"), std::string::npos);
    EXPECT_EQ(heads[1].find("\r\nIf-Range:"), std::string::npos);
    // Nothing checked the digest: the report carries that of the bytes saved, the first
    // attempt's not hashed twice.
    ASSERT_FALSE(service.requests("/api/complete").empty());
    EXPECT_EQ(service.requests("/api/complete").back().body,
              R"({"file_size": )" + std::to_string(body.size()) + R"(, "sha256": ")" +
                  test::sha256_hex(body) + R"("})");
  }
}

TEST_F(Resume, AWrongContinuationFailsWithNothingKept) {
  struct Case {
    const char* what;
    Answer second;
    std::string error;
  };
  const std::string body = test::make_bytes(2 * MiB + 1);
  const Case cases[] = {
      {"Content-Range starts elsewhere",
       {.etag = "\"v1\"", .content_range = "bytes 0-2097152/2097153"},
       std::string(MSG_BAD_RANGE)},
      {"Content-Range ends elsewhere",
       {.etag = "\"v1\"", .content_range = "bytes 1048576-2097151/2097153"},
       std::string(MSG_BAD_RANGE)},
      {"Content-Range names another total",
       {.etag = "\"v1\"", .content_range = "bytes 1048576-2097152/9999999"},
       std::string(MSG_BAD_RANGE)},
      {"416", {.etag = "\"v1\"", .status = 416}, "Сервер не отдал файл: код ответа 416"},
      {"500", {.etag = "\"v1\"", .status = 500}, "Сервер не отдал файл: код ответа 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    std::swap(box, fresh);
    FileServer files(body, {{.cut_after = MiB, .etag = "\"v1\""}, c.second});
    const RunResult r = run(files.url(), body);
    EXPECT_EQ(r.error, c.error);
    EXPECT_TRUE(test::entries(downloads()).empty());
    EXPECT_EQ(files.heads().size(), 2u);
  }
  EXPECT_TRUE(service.requests("/api/complete").empty());
}

// The partial file of a download that gave up, and its record, as a retry finds them: the
// bytes recorded, or nothing when nothing was kept.
std::optional<std::uint64_t> kept_bytes(const std::filesystem::path& home) {
  const auto records = stored_records(kept_partials_folder(test::make_env("", home)));
  if (records.size() != 1 || !records[0].record) return std::nullopt;
  const PartialRecord& r = *records[0].record;
  if (r.partial != home / "Downloads" / "Setup.zip.part" || !std::filesystem::exists(r.partial))
    return std::nullopt;
  return r.flushed;
}

// Without progress the schedule's pauses pass, and then the download fails, its bytes kept;
// a server that sends the whole file again and breaks off at the same place brings nothing
// new either.
TEST_F(Resume, GivesUpOnceThePatienceHasPassedWithoutProgress) {
  const std::string body = test::make_bytes(3 * MiB);
  const std::vector<std::chrono::milliseconds> schedule = {3ms, 1ms, 4ms};
  struct Case {
    const char* what;
    Answer every;
  };
  const Case cases[] = {
      {"no attempt after the first brings anything", {.cut_after = 0, .etag = "\"v1\""}},
      {"the server starts again and breaks off where it did",
       {.cut_after = MiB, .honour_range = false, .etag = "\"v1\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    std::swap(box, fresh);
    Answer first = c.every;
    first.cut_after = MiB;
    FileServer files(body, {first, c.every});
    const RunResult r = run(files.url(), body, true, schedule);
    EXPECT_EQ(r.error, MSG_BROKEN_OFF);
    EXPECT_EQ(r.pauses, schedule);
    EXPECT_EQ(files.heads().size(), schedule.size() + 1);
    EXPECT_EQ(kept_bytes(box.root()), MiB);
  }
  EXPECT_TRUE(service.requests("/api/complete").empty());
}

// Each attempt that goes further than any before starts the schedule and the patience again:
// a slow, often broken line still brings the whole file.
TEST_F(Resume, EveryAttemptThatGoesFurtherStartsThePatienceAgain) {
  const std::string body = test::make_bytes(3 * MiB);
  const std::vector<std::chrono::milliseconds> schedule = {3ms, 1ms, 4ms};
  FileServer files(body,
                   {{.cut_after = MiB, .etag = "\"v1\""}, {.cut_after = 100000, .etag = "\"v1\""}});
  const RunResult r = run(files.url(), body, true, schedule);
  ASSERT_TRUE(r.saved) << r.error;
  EXPECT_EQ(test::read_file(*r.saved), body);
  // 1 MiB, then 100000 bytes a time: 22 breaks, each followed by the first pause.
  const std::size_t breaks = (2 * MiB + 99999) / 100000;
  EXPECT_EQ(r.pauses, std::vector<std::chrono::milliseconds>(breaks, 3ms));
  EXPECT_EQ(files.heads().size(), breaks + 1);
}

// Reconnecting must not get round the stall rule's minimum rate: an attempt that adds less
// than that minimum is no progress, however many there are, and the requests for one file are
// bounded whatever each brings. The bytes stay kept for the next try.
TEST_F(Resume, ReconnectingHasAnOverallBound) {
  const std::vector<std::chrono::milliseconds> schedule = {3ms, 1ms, 4ms};
  const std::string small = test::make_bytes(16 * 1024);
  const std::string large = test::make_bytes(6 * MiB);
  const std::string v1 = "\"v1\"";
  std::vector<Answer> one_byte_further_each_time;
  for (std::size_t k = 0; k < small.size(); ++k)
    one_byte_further_each_time.push_back(
        {.cut_after = 4096 + k, .honour_range = false, .etag = v1});
  struct Case {
    const char* what;
    const std::string& body;
    std::vector<Answer> answers;
    std::size_t max_requests;
    std::size_t requests;
    std::optional<std::uint64_t> kept;  // nothing: saved
    std::vector<std::chrono::milliseconds> pauses;
  };
  const Case cases[] = {
      {"a server that adds one byte per attempt",
       small,
       {{.cut_after = 4096, .etag = v1}, {.cut_after = 1, .etag = v1}},
       MAX_FILE_REQUESTS,
       schedule.size() + 1,
       4096 + schedule.size(),
       schedule},
      {"a server that starts again with 200 each time, a byte further", small,
       one_byte_further_each_time, MAX_FILE_REQUESTS, schedule.size() + 1, 4096 + schedule.size(),
       schedule},
      {"the stall rule's minimum each time is progress",
       small,
       {{.cut_after = 1024, .etag = v1}, {.cut_after = 1024, .etag = v1}},
       MAX_FILE_REQUESTS,
       16,
       std::nullopt,
       std::vector<std::chrono::milliseconds>(15, 3ms)},
      {"a block each time, until the requests run out",
       large,
       {{.cut_after = MiB, .etag = v1}, {.cut_after = MiB, .etag = v1}},
       4,
       4,
       4 * MiB,
       {3ms, 3ms, 3ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    std::swap(box, fresh);
    max_file_requests_ = c.max_requests;
    FileServer files(c.body, c.answers);
    const RunResult r = run(files.url(), c.body, true, schedule);
    EXPECT_EQ(files.heads().size(), c.requests);
    EXPECT_EQ(r.pauses, c.pauses);
    if (c.kept) {
      EXPECT_EQ(r.error, MSG_BROKEN_OFF);
      EXPECT_EQ(kept_bytes(box.root()), c.kept);
    } else {
      ASSERT_TRUE(r.saved) << r.error;
      EXPECT_EQ(test::read_file(*r.saved), c.body);
    }
  }
}

// Once bytes are kept, a gateway's 502, 503 or 504 (its backend restarting) is waited out as
// a broken connection is, its Retry-After honoured up to the stall limit; when the patience
// runs out the bytes and their record stay, and the message names the status. The first
// request's refusal, and any other status, still end the download at once.
TEST_F(Resume, AGatewaysTryAgainIsWaitedOutOnceBytesAreKept) {
  const std::string body = test::make_bytes(2 * MiB + 1);
  const std::vector<std::chrono::milliseconds> schedule = {3ms, 1ms, 4ms};
  const std::string v1 = "\"v1\"";
  const Answer cut{.cut_after = MiB, .etag = v1};
  const Answer whole{.etag = v1};
  const auto refusal = [&](int status, std::string retry_after = {}, std::string date = {}) {
    return Answer{.etag = v1,
                  .date = std::move(date),
                  .refuse_with = status,
                  .retry_after = std::move(retry_after)};
  };
  const std::string date = "Tue, 15 Dec 2026 10:00:00 GMT";
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    std::string error;  // "": saved
    std::vector<std::chrono::milliseconds> pauses;
    std::optional<std::uint64_t> kept;
  };
  const Case cases[] = {
      {"a 503, then the rest", {cut, refusal(503), whole}, "", {3ms, 1ms}, std::nullopt},
      {"a 502 and a 504, then the rest",
       {cut, refusal(502), refusal(504), whole},
       "",
       {3ms, 1ms, 4ms},
       std::nullopt},
      {"Retry-After in seconds is waited for",
       {cut, refusal(503, "1"), whole},
       "",
       {3ms, 1000ms},
       std::nullopt},
      {"Retry-After past the stall limit waits the stall limit",
       {cut, refusal(503, "99999999999999999999"), whole},
       "",
       {3ms, 1500ms},
       std::nullopt},
      {"Retry-After as a date, against the answer's own Date",
       {cut, refusal(503, "Tue, 15 Dec 2026 10:00:01 GMT", date), whole},
       "",
       {3ms, 1000ms},
       std::nullopt},
      {"Retry-After in the past, or unreadable: the schedule's pause",
       {cut, refusal(503, "Tue, 15 Dec 2026 09:00:00 GMT", date), refusal(503, "soon"), whole},
       "",
       {3ms, 1ms, 4ms},
       std::nullopt},
      {"503 until the patience has passed: the bytes stay",
       {cut, refusal(503)},
       "Сервер не отдал файл: код ответа 503",
       {3ms, 1ms, 4ms},
       MiB},
      {"the first request's 503 fails at once",
       {refusal(503)},
       "Сервер не отдал файл: код ответа 503",
       {},
       std::nullopt},
      {"a 404 during the resumption fails at once",
       {cut, refusal(404)},
       "Сервер не отдал файл: код ответа 404",
       {3ms},
       std::nullopt},
      {"a 500 during the resumption fails at once",
       {cut, refusal(500)},
       "Сервер не отдал файл: код ответа 500",
       {3ms},
       std::nullopt},
  };
  file_timeout_ = 1500ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    std::swap(box, fresh);
    FileServer files(body, c.answers);
    const RunResult r = run(files.url(), body, true, schedule);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.pauses, c.pauses);
    EXPECT_EQ(files.heads().size(), c.pauses.size() + 1);
    if (c.error.empty()) {
      EXPECT_TRUE(r.saved && test::read_file(*r.saved) == body);
      expect_asked({files.heads().back()}, {{"bytes=" + std::to_string(MiB) + "-", v1}});
    } else if (c.kept) {
      EXPECT_EQ(kept_bytes(box.root()), c.kept);
    } else {
      EXPECT_TRUE(test::entries(downloads()).empty());
    }
  }
}

// The program's schedule (1, 2, 4, 8, 16 s, then every 30 s) with its five minutes of
// patience, the time passing only in the pauses: a service gone for 90 s in the middle of the
// file is waited out; one gone for longer than the patience fails the download as before, but
// its bytes are kept, and the retry with the same code goes on from them under the same name.
TEST_F(Resume, AnOutageOfAFewMinutesIsWaitedOut) {
  using std::chrono::seconds;
  const std::string body = test::make_bytes(3 * MiB + 7);
  const std::size_t cut = 2 * MiB + 5;
  const std::string rest = "\r\nRange: bytes=" + std::to_string(cut) + "-\r\n";
  struct Case {
    const char* what;
    seconds away;
    std::vector<std::chrono::milliseconds> pauses;
    bool saved;
  };
  std::vector<std::chrono::milliseconds> to_the_limit = {1s, 2s, 4s, 8s, 16s};
  to_the_limit.insert(to_the_limit.end(), 9, 30s);  // 31 s + 9 x 30 s passes 5 minutes
  const Case cases[] = {
      {"gone for 90 s", seconds(90), {1s, 2s, 4s, 8s, 16s, 30s, 30s}, true},
      {"gone for 10 minutes", seconds(600), to_the_limit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    std::swap(box, fresh);
    FileServer files(body, {{.cut_after = cut, .etag = "\"v1\""}, {.etag = "\"v1\""}});
    std::optional<std::chrono::milliseconds> gone_since;
    // Away from the first break on, for `away` of the download's own time.
    files.set_away([&] {
      if (!gone_since) {
        gone_since = elapsed();
        return false;  // the first request
      }
      return elapsed() - *gone_since < c.away;
    });
    const std::size_t reports_before = service.requests("/api/complete").size();
    const RunResult r = run_as_the_program(files.url(), body);
    EXPECT_EQ(r.pauses, c.pauses);
    EXPECT_EQ(files.heads().size(), c.pauses.size() + 1);
    if (c.saved) {
      ASSERT_TRUE(r.saved) << r.error;
      EXPECT_EQ(test::read_file(*r.saved), body);
      EXPECT_EQ(test::entries(downloads()), std::vector<std::string>{"Setup.zip"});
      // The one that found the service back asked for the rest.
      const std::string last = files.heads().back() + "\r\n";
      EXPECT_NE(last.find(rest), std::string::npos) << last;
      EXPECT_EQ(service.requests("/api/complete").size(), reports_before + 1);
      continue;
    }
    EXPECT_EQ(r.error, MSG_BROKEN_OFF);
    EXPECT_EQ(service.requests("/api/complete").size(), reports_before);
    EXPECT_EQ(kept_bytes(box.root()), cut);
    EXPECT_EQ(test::entries(downloads()), std::vector<std::string>{"Setup.zip.part"});

    // The customer enters the same code again once the line is back.
    files.set_away({});
    const std::size_t asked_before = files.heads().size();
    const RunResult retry = run_as_the_program(files.url(), body);
    ASSERT_TRUE(retry.saved) << retry.error;
    EXPECT_EQ(*retry.saved, downloads() / "Setup.zip");
    EXPECT_EQ(test::read_file(*retry.saved), body);
    EXPECT_EQ(test::entries(downloads()), std::vector<std::string>{"Setup.zip"});
    EXPECT_EQ(kept_bytes(box.root()), std::nullopt);
    ASSERT_EQ(files.heads().size(), asked_before + 1);
    const std::string asked = files.heads().back() + "\r\n";
    EXPECT_NE(asked.find(rest), std::string::npos) << asked;
    EXPECT_NE(asked.find("\r\nIf-Range: \"v1\"\r\n"), std::string::npos) << asked;
    ASSERT_EQ(service.requests("/api/complete").size(), reports_before + 1);
    EXPECT_EQ(service.requests("/api/complete").back().body,
              R"({"file_size": )" + std::to_string(body.size()) + R"(, "sha256": ")" +
                  test::sha256_hex(body) + R"("})");
  }
}

TEST_F(Resume, ABreakBeforeTheFirstByteFailsAsBefore) {
  const std::string body = test::make_bytes(MiB);
  FileServer files(body, {{.cut_after = 0, .etag = "\"v1\""}});
  const RunResult r = run(files.url(), body);
  EXPECT_EQ(r.error, MSG_BROKEN_OFF);
  EXPECT_EQ(files.heads().size(), 1u);
  EXPECT_TRUE(r.pauses.empty());
}

}  // namespace
}  // namespace lumikon
