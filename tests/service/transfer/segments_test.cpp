// A large file whose server serves ranges of one version comes over several connections, and
// is still the file: every range checked, the hash in order, the record never past the prefix.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "raw_service.hpp"
#include "service/files/partial/kept_partials.hpp"
#include "service/limits.hpp"
#include "service/transfer/segments.hpp"
#include "service/workers.hpp"
#include "support.hpp"

namespace lumikon {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;
using test::RawService;
using test::Reply;
using test::Sandbox;
using test::TestService;

constexpr std::uint64_t MiB = 1048576;

// One request as the server saw it: the range asked for ("" for none) and If-Range.
struct Asked {
  std::string range;
  std::string if_range;
  int status = 0;
};

// What the server does with one request for the range [from, to).
struct Step {
  int status = 0;                             // in place of 206 (an error, its body empty)
  std::string etag = {};                      // in place of the file's
  std::string content_range = {};             // in place of the right one
  std::optional<std::size_t> cut_after = {};  // body bytes sent before the connection drops
  // Sent this many body bytes, the server waits until `until` holds (20 s at most).
  std::optional<std::size_t> hold_after = {};
  std::function<bool()> until = {};
};

// A file server on a raw socket, one request per connection, that honours "bytes=A-B" and
// "bytes=A-" with If-Range, and lets each case script the answer to each range. With
// `wait_for_ranges`, the first request for the whole file holds after its first bytes until
// that many ranges have been asked: which connection asks for which range no longer depends
// on how fast the first one is.
class RangeServer {
 public:
  using Script = std::function<Step(std::uint64_t from, std::uint64_t to, int serving)>;

  RangeServer(std::string body, std::string etag, bool accept_ranges, Script script,
              int wait_for_ranges = 0)
      : body_(std::move(body)),
        etag_(std::move(etag)),
        accept_ranges_(accept_ranges),
        script_(std::move(script)),
        wait_for_ranges_(wait_for_ranges),
        raw_([this](RawConnection& c, const std::string& head) { serve(c, head); }) {}
  std::string url() const { return raw_.url("/files/Setup.zip"); }
  std::vector<Asked> asked() const {
    const std::lock_guard lock(mutex_);
    return asked_;
  }
  int most_at_once() const { return most_; }
  int ranges_asked() const {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(asked_.begin(), asked_.end(),
                                          [](const Asked& a) { return !a.range.empty(); }));
  }
  int ranges_sent() const { return sent_; }

 private:
  void serve(RawConnection& c, const std::string& head) {
    if (head.rfind("POST /api/complete ", 0) == 0) {
      c.send(
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
          "Connection: close\r\n\r\n{}");
      return;
    }
    const int serving = ++serving_;
    most_ = std::max(most_.load(), serving);
    const std::string range = test::request_header(head, "Range");
    const std::string if_range = test::request_header(head, "If-Range");
    std::uint64_t from = 0;
    std::uint64_t to = body_.size();
    const bool ranged = range.rfind("bytes=", 0) == 0 && (if_range.empty() || if_range == etag_);
    if (ranged) {
      char* end = nullptr;
      from = std::strtoull(range.c_str() + 6, &end, 10);
      if (*end == '-' && end[1] != '\0') to = std::strtoull(end + 1, nullptr, 10) + 1;
    }
    Step step = script_(from, to, serving);
    if (!ranged && whole_++ == 0 && wait_for_ranges_ > 0 && !step.hold_after) {
      step.hold_after = 65536;
      step.until = [this] { return ranges_asked() >= wait_for_ranges_; };
    }
    {
      const std::lock_guard lock(mutex_);
      asked_.push_back({range, if_range, step.status});
    }
    std::string response;
    if (step.status != 0) {
      response = "HTTP/1.1 " + std::to_string(step.status) +
                 " Busy\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      c.send(response);
      --serving_;
      return;
    }
    const std::string etag = step.etag.empty() ? etag_ : step.etag;
    if (ranged)
      response = "HTTP/1.1 206 Partial\r\nContent-Range: " +
                 (step.content_range.empty()
                      ? "bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + "/" +
                            std::to_string(body_.size())
                      : step.content_range) +
                 "\r\n";
    else
      response = "HTTP/1.1 200 OK\r\n";
    if (!etag.empty()) response += "ETag: " + etag + "\r\n";
    if (accept_ranges_) response += "Accept-Ranges: bytes\r\n";
    response += "Content-Length: " + std::to_string(to - from) + "\r\nConnection: close\r\n\r\n";
    const std::string_view rest = std::string_view(body_).substr(from, to - from);
    bool going = c.send(response);
    if (going && step.hold_after) {
      going = c.send(rest.substr(0, *step.hold_after));
      for (int k = 0; going && k < 2000 && !step.until(); ++k) going = c.pause(10ms);
      if (going) c.send(rest.substr(*step.hold_after));
    } else if (going) {
      going = c.send(step.cut_after ? rest.substr(0, *step.cut_after) : rest);
    }
    if (going && ranged && !step.cut_after) ++sent_;
    --serving_;
  }

  const std::string body_;
  const std::string etag_;
  const bool accept_ranges_;
  const Script script_;
  const int wait_for_ranges_;
  std::atomic<int> whole_ = 0;
  std::atomic<int> sent_ = 0;
  mutable std::mutex mutex_;
  std::vector<Asked> asked_;
  std::atomic<int> serving_ = 0;
  std::atomic<int> most_ = 0;
  RawService raw_;
};

std::string range_of(std::uint64_t from, std::uint64_t to) {
  return "bytes=" + std::to_string(from) + "-" + std::to_string(to - 1);
}

struct RunResult {
  std::vector<ProgressEvent> progress;
  std::optional<std::filesystem::path> saved;
  std::string error;
};

class Segments : public ::testing::Test {
 protected:
  Segments() { service.route("POST", "/api/complete", Reply::json(200, "{}")); }

  ServiceEnvironment env() {
    ServiceEnvironment e = test::make_env(service.base_url(), box.root());
    // Long enough that no hold of a case looks like a stall on a busy machine.
    e.file_timeout = 20s;
    e.resume_delays = {5ms, 5ms, 5ms, 5ms, 5ms};
    e.resume_delay_after = 5ms;
    e.resume_patience = 25ms;
    // Loopback answers at once: as a distant server would, for the connections' sake.
    e.segmented_min_round_trip = 0us;
    e.segmented_probe_round_trips = 0;
    e.file_connections = MAX_CONNECTIONS_PER_SERVER;
    e.hooks.sleep = [this](std::chrono::milliseconds d) { elapsed_ms_ += d.count(); };
    e.hooks.now = [this] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(elapsed_ms_));
    };
    return e;
  }

  RunResult run(const ServiceEnvironment& e, const std::string& url, const std::string& body) {
    const nlohmann::json d = {{"download_url", url},
                              {"file_name", "Setup.zip"},
                              {"file_size", body.size()},
                              {"sha256", test::sha256_hex(body)},
                              {"session_token", test::SESSION_TOKEN}};
    std::thread(_download_worker, e, d).join();
    RunResult out;
    for (auto& event : test::drain(*e.events)) {
      if (auto* p = std::get_if<ProgressEvent>(&event)) out.progress.push_back(*p);
      if (auto* c = std::get_if<CompleteEvent>(&event)) out.saved = c->path;
      if (auto* f = std::get_if<ErrorEvent>(&event)) out.error = f->message;
    }
    return out;
  }

  std::filesystem::path downloads() const { return box.root() / "Downloads"; }

  Sandbox box;
  TestService service;
  std::atomic<std::int64_t> elapsed_ms_ = 0;
};

// 20 MiB over 4 connections: ranges of 5 MiB, the first connection's from byte 0.
constexpr std::uint64_t SIZE = 20 * MiB;
constexpr std::uint64_t SEGMENT = 5 * MiB;

TEST_F(Segments, EachRangeIsCheckedAndTheFileIsTheFile) {
  struct Case {
    const char* what;
    RangeServer::Script script;
    std::string etag = "\"v1\"";
    bool accept_ranges = true;
    std::uint64_t size = SIZE;
    std::size_t connections = MAX_CONNECTIONS_PER_SERVER;
    // What must have been asked, beside the first request (no range): each a range that some
    // request asked for; `single`: that one alone.
    std::vector<std::string> ranges;
    bool single = false;
    bool restarted = false;  // a later request without a range: the file from its start
    std::chrono::microseconds answer_time = 0us;  // the least for several connections
    bool from_the_service = false;                // the file's server is the service's own
    // The first connection alone for this many round trips (of at least 1 ms) before its rate
    // decides; each reading of the download's clock moves it on by `tick`.
    std::size_t probe_round_trips = 0;
    std::chrono::milliseconds tick = 0ms;
  };
  auto normal = [](std::uint64_t, std::uint64_t, int) { return Step{}; };
  std::atomic<bool> cut_once = false;
  std::atomic<int> refused = 0;
  std::atomic<bool> other_once = false;
  std::atomic<int> ranges_seen = 0;
  const Case cases[] = {
      {"four connections, one range each",
       normal,
       "\"v1\"",
       true,
       SIZE,
       4,
       {range_of(SEGMENT, 2 * SEGMENT), range_of(2 * SEGMENT, 3 * SEGMENT),
        range_of(3 * SEGMENT, SIZE)}},
      {"a range of another version on one connection: all stop, the file from its start",
       [&](std::uint64_t from, std::uint64_t, int) {
         return from == 2 * SEGMENT && !other_once.exchange(true) ? Step{.etag = "\"v2\""} : Step{};
       },
       "\"v1\"",
       true,
       SIZE,
       4,
       {range_of(2 * SEGMENT, 3 * SEGMENT)},
       false,
       true},
      {"a wrong Content-Range on one connection: all stop, the file from its start",
       [&](std::uint64_t from, std::uint64_t, int) {
         return from == 3 * SEGMENT && !other_once.exchange(true)
                    ? Step{.content_range = "bytes 0-5242879/20971520"}
                    : Step{};
       },
       "\"v1\"",
       true,
       SIZE,
       4,
       {range_of(3 * SEGMENT, SIZE)},
       false,
       true},
      {"one connection drops: its own range goes on from where it broke",
       [&](std::uint64_t from, std::uint64_t, int) {
         return from == 2 * SEGMENT && !cut_once.exchange(true) ? Step{.cut_after = MiB + MiB / 2}
                                                                : Step{};
       },
       "\"v1\"",
       true,
       SIZE,
       4,
       {range_of(2 * SEGMENT, 3 * SEGMENT), range_of(2 * SEGMENT + MiB + MiB / 2, 3 * SEGMENT)}},
      {"the server refuses a second connection: the download goes on with one",
       [&](std::uint64_t from, std::uint64_t to, int serving) {
         if (serving > 1) {
           ++refused;
           return Step{.status = 503};
         }
         // The first holds halfway until three were refused, and a while longer: time enough
         // for a refused connection that came again to be refused again.
         if (from == 0 && to == SIZE)
           return Step{.hold_after = 2 * SEGMENT, .until = [&] {
                         if (refused < 3) return false;
                         std::this_thread::sleep_for(300ms);
                         return true;
                       }};
         return Step{};
       },
       "\"v1\"",
       true,
       SIZE,
       4,
       {range_of(SEGMENT, 2 * SEGMENT)}},
      {"no validator: one connection", normal, "", true, SIZE, 4, {}, true},
      {"no Accept-Ranges: one connection", normal, "\"v1\"", false, SIZE, 4, {}, true},
      {"a small file: one connection",
       normal,
       "\"v1\"",
       true,
       SEGMENTED_MIN_FILE_SIZE - 1,
       4,
       {},
       true},
      {"a file of exactly the least size: ranges of 1 MiB",
       normal,
       "\"v1\"",
       true,
       SEGMENTED_MIN_FILE_SIZE,
       4,
       {range_of(MiB, 2 * MiB), range_of(3 * MiB, SEGMENTED_MIN_FILE_SIZE)}},
      {"one connection asked for", normal, "\"v1\"", true, SIZE, 1, {}, true},
      {"the file from the service's own server: one connection",
       normal,
       "\"v1\"",
       true,
       SIZE,
       4,
       {},
       true,
       false,
       0us,
       true},
      {"a first connection slow for the rest: the others open once its probe is over",
       [&](std::uint64_t from, std::uint64_t to, int) {
         // At most 512 KiB a reading, a second apart: the rest would take half a minute. The
         // first holds before its range ends until the three others were asked.
         if (from == 0 && to == SIZE)
           return Step{.hold_after = 4 * MiB, .until = [&] { return ranges_seen >= 3; }};
         ++ranges_seen;
         return Step{};
       },
       "\"v1\"",
       true,
       SIZE,
       4,
       {range_of(SEGMENT, 2 * SEGMENT), range_of(2 * SEGMENT, 3 * SEGMENT),
        range_of(3 * SEGMENT, SIZE)},
       false,
       false,
       0us,
       false,
       1,
       1000ms},
      {"a probe not over when the file is in: one connection",
       normal,
       "\"v1\"",
       true,
       SIZE,
       4,
       {},
       true,
       false,
       0us,
       false,
       1,
       0ms},
      {"a line whose answers come sooner than that: one connection",
       normal,
       "\"v1\"",
       true,
       SIZE,
       4,
       {},
       true,
       false,
       std::chrono::seconds(30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    std::swap(box, fresh);
    cut_once = false;
    other_once = false;
    refused = 0;
    ranges_seen = 0;
    const std::string body = test::make_bytes(c.size);
    RangeServer files(body, c.etag, c.accept_ranges, c.script,
                      c.single ? 0 : static_cast<int>(c.connections) - 1);
    ServiceEnvironment e = env();
    e.file_connections = c.connections;
    e.segmented_min_round_trip = c.answer_time;
    e.segmented_probe_round_trips = c.probe_round_trips;
    if (c.tick > 0ms) {
      auto readings = std::make_shared<std::atomic<std::int64_t>>(0);
      e.hooks.now = [this, readings, tick = c.tick] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(elapsed_ms_) +
                                                     tick * ++*readings);
      };
    }
    if (c.from_the_service) {
      auto config = std::make_shared<LoaderConfig>(*e.config);
      config->API_URL = files.url().substr(0, files.url().find("/files/"));
      e.config = config;
    }
    const RunResult r = run(e, files.url(), body);
    ASSERT_TRUE(r.saved) << r.error;
    EXPECT_EQ(test::read_file(*r.saved), body);
    const std::vector<Asked> asked = files.asked();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].range, "");
    if (c.single) {
      EXPECT_EQ(asked.size(), 1u);
      EXPECT_EQ(files.most_at_once(), 1);
    }
    // A refused connection is given up, never asked again while another works (the first may
    // meet one 503 of its own, should its aborted first request still be served).
    const auto refusals =
        std::count_if(asked.begin(), asked.end(), [](const Asked& a) { return a.status == 503; });
    EXPECT_LE(refusals, static_cast<long>(c.connections));
    for (const std::string& range : c.ranges)
      EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [&](const Asked& a) {
        return a.range == range;
      })) << range;
    for (const Asked& a : asked) {
      if (!a.range.empty()) {
        EXPECT_EQ(a.if_range, c.etag) << a.range;
      }
    }
    EXPECT_EQ(std::count_if(asked.begin() + 1, asked.end(),
                            [](const Asked& a) { return a.range.empty(); }) > 0,
              c.restarted);
    // The bar never goes back but for a start from zero, ends full, one event per MiB of the
    // prefix of each run of connections.
    EXPECT_DOUBLE_EQ(r.progress.back().value, 100.0);
    if (!c.restarted) {
      EXPECT_EQ(r.progress.size(), (c.size + MiB - 1) / MiB);
      for (std::size_t k = 1; k < r.progress.size(); ++k)
        EXPECT_GE(r.progress[k].value, r.progress[k - 1].value) << k;
    }
  }
}

// The earliest range stalls after 1 MiB: once the others are in, a connection with nothing
// left takes the second half of it, and the stalled one stops where that half begins.
TEST_F(Segments, ASlowRangeIsSplit) {
  const std::string body = test::make_bytes(SIZE);
  std::atomic<bool> split_seen = false;
  RangeServer files(
      body, "\"v1\"", true,
      [&](std::uint64_t from, std::uint64_t, int) {
        if (from > SEGMENT && from < 2 * SEGMENT) split_seen = true;
        if (from == SEGMENT)
          return Step{.hold_after = MiB, .until = [&] { return split_seen.load(); }};
        return Step{};
      },
      3);
  const RunResult r = run(env(), files.url(), body);
  ASSERT_TRUE(r.saved) << r.error;
  EXPECT_EQ(test::read_file(*r.saved), body);
  EXPECT_TRUE(split_seen);
  const std::vector<Asked> asked = files.asked();
  // Split about halfway through what was left, past what the slow one had brought.
  EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [](const Asked& a) {
    if (a.range.rfind("bytes=", 0) != 0) return false;
    const std::uint64_t from = std::strtoull(a.range.c_str() + 6, nullptr, 10);
    return from >= SEGMENT + 2 * MiB && from < 2 * SEGMENT - MiB && from % 65536 == 0;
  }));
}

// Whatever lies written beyond a gap, the record names only the bytes from the start without
// one, with their digest: a crash there continues from the prefix.
TEST_F(Segments, TheRecordCoversThePrefixOnly) {
  const std::string body = test::make_bytes(SIZE);
  std::optional<PartialRecord> seen;
  std::atomic<bool> taken = false;
  const std::filesystem::path records = kept_partials_folder(env());
  // The first range stops after 3 MiB and a little; the three others come whole. Whatever
  // asks for the rest of the first range (a split) waits too, until a crash's record is read.
  RangeServer files(body, "\"v1\"", true, [&](std::uint64_t from, std::uint64_t, int) {
    if (from == 0) return Step{.hold_after = 3 * MiB + 17, .until = [&] { return taken.load(); }};
    if (from < SEGMENT) return Step{.hold_after = 0, .until = [&] { return taken.load(); }};
    return Step{};
  });
  std::thread crash([&] {
    for (int k = 0; k < 2000 && files.ranges_sent() < 3; ++k) std::this_thread::sleep_for(10ms);
    // Sent is not yet written: a moment for the client to take the bytes.
    std::this_thread::sleep_for(300ms);
    // What a crash now would leave.
    const auto stored = stored_records(records);
    if (stored.size() == 1 && stored[0].record) seen = stored[0].record;
    taken = true;
  });
  ServiceEnvironment e = env();
  e.flush_interval = MiB;
  const RunResult r = run(e, files.url(), body);
  crash.join();
  ASSERT_TRUE(r.saved) << r.error;
  EXPECT_EQ(test::read_file(*r.saved), body);
  ASSERT_TRUE(seen);
  EXPECT_LE(seen->flushed, 3 * MiB);
  EXPECT_EQ(seen->flushed % MiB, 0u);
  EXPECT_EQ(seen->flushed_sha256,
            test::sha256_hex(std::string_view(body).substr(0, seen->flushed)));
}

// More connections only where the rest would take longer than SEGMENTED_MIN_REST at the rate
// the first connection showed.
TEST(SegmentedProbe, MoreConnectionsOnlyForALongRest) {
  struct Case {
    const char* what;
    std::uint64_t rest;
    std::uint64_t bytes;
    std::chrono::microseconds took;
    bool more;
  };
  const auto least = std::chrono::duration_cast<std::chrono::microseconds>(SEGMENTED_MIN_REST);
  const Case cases[] = {
      {"a lossy line: 40 KiB in 100 ms, 15 MiB to come", 15 * MiB, 40 * 1024, 100ms, true},
      {"a full line: 3 MiB in 320 ms, 13 MiB to come", 13 * MiB, 3 * MiB, 320ms, false},
      {"exactly the least rest: no", 4 * MiB, MiB, least / 4, false},
      {"just past it", 4 * MiB + 1, MiB, least / 4, true},
      {"nothing came while the probe ran", MiB, 0, 100ms, true},
      {"nothing left", 0, 0, 100ms, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SegmentedTransfer::worth_more(c.rest, c.bytes, c.took), c.more) << c.what;
}

// At the end of a slice: the others where the rest would take long at the rate since halfway
// through the probe and the rate no longer grows (or past the probe's cap); else the first
// goes on alone and is asked again at the next slice.
TEST(SegmentedProbe, WaitsWhileTheRateStillGrowsOrTheRestIsShort) {
  using Probe = SegmentedTransfer::Probe;
  struct Case {
    const char* what;
    std::uint64_t rest;
    std::uint64_t bytes;  // since halfway, in 320 ms
    std::uint64_t slice;
    std::uint64_t earlier_slice;
    bool past_cap;
    Probe says;
  };
  const Case cases[] = {
      {"capped by loss after a burst: 15 MiB to come", 15 * MiB, 300 * 1024, 56 * 1024, 200 * 1024,
       false, Probe::open},
      {"still in slow start: 400 KiB after 100 KiB", 15 * MiB, 500 * 1024, 400 * 1024, 100 * 1024,
       false, Probe::wait},
      {"still growing past the cap", 15 * MiB, 500 * 1024, 400 * 1024, 100 * 1024, true,
       Probe::open},
      {"filling the line: 2 MB, 13 MiB to come", 13 * MiB, 2000 * 1000, 1000 * 1000, 1000 * 1000,
       false, Probe::wait},
      {"filling the line past the cap", 13 * MiB, 2000 * 1000, 1000 * 1000, 1000 * 1000, true,
       Probe::wait},
      {"nothing came", 15 * MiB, 0, 0, 0, false, Probe::open},
      {"a growth of exactly half as much again: still growing", 15 * MiB, 250 * 1024, 150 * 1024,
       100 * 1024, false, Probe::wait},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        SegmentedTransfer::probe_says(c.rest, c.bytes, 320ms, c.slice, c.earlier_slice, c.past_cap),
        c.says)
        << c.what;
}

TEST(SegmentSize, FitsTheWindowInWholeBlocks) {
  struct Case {
    std::uint64_t remaining;
    std::size_t connections;
    std::uint64_t want;
  };
  const Case cases[] = {
      {20 * MiB, 4, 5 * MiB}, {20 * MiB + 1, 4, 6 * MiB},      {1024 * MiB, 4, SEGMENT_WINDOW / 4},
      {3 * MiB, 4, MiB},      {1024 * MiB, 1, SEGMENT_WINDOW},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SegmentedTransfer::segment_size(c.remaining, c.connections), c.want)
        << c.remaining << " over " << c.connections;
}

}  // namespace
}  // namespace lumikon
