// A proxy lookup that may never come back: one at a time, capped, and while one is stuck the
// requests go directly without another thread.
#include "service/proxy/proxy_lookup.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumikon {
namespace {

using namespace std::chrono_literals;

// Far longer than any cap below: a lookup still waiting by then has lost its cap.
constexpr auto NO_CAP = 60s;

// A proxy source that holds every lookup until it is opened, and counts them.
class HeldSource {
 public:
  ProxyList operator()(const std::string& url) {
    std::unique_lock lock(mutex_);
    asked_.push_back(url);
    ++running_;
    most_at_once_ = std::max(most_at_once_, running_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --running_;
    ++returned_;
    changed_.notify_all();
    return std::vector<std::string>{"http://127.0.0.1:3128", ""};
  }
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Every lookup that began has returned: nothing of this source is in use any more.
  void wait_until_all_returned() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return returned_ == asked_.size(); });
  }
  std::vector<std::string> asked() const {
    const std::lock_guard lock(mutex_);
    return asked_;
  }
  int most_at_once() const {
    const std::lock_guard lock(mutex_);
    return most_at_once_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<std::string> asked_;
  std::size_t returned_ = 0;
  int running_ = 0;
  int most_at_once_ = 0;
};

// Opens the source and waits for its lookups when the test ends, however it ends.
struct Release {
  HeldSource& source;
  ~Release() {
    source.open();
    source.wait_until_all_returned();
  }
};

const std::vector<std::string> DIRECT = {};

// The answer of a lookup, or none when it still waits after NO_CAP: then the source is opened,
// so that the lookup returns and the test ends with its own failure.
std::optional<ProxyList> lookup_in_time(BoundedProxyLookup& lookups, HeldSource& source,
                                        const std::string& url) {
  auto asked = std::async(std::launch::async, [&] { return lookups.lookup(url); });
  if (asked.wait_for(NO_CAP) == std::future_status::ready) return asked.get();
  source.open();
  asked.wait();
  return std::nullopt;
}

TEST(ProxyLookup, AStuckLookupIsWaitedForNoLongerThanItsCap) {
  HeldSource source;
  const Release release{source};
  BoundedProxyLookup lookups([&](const std::string& url) { return source(url); }, 50ms);
  const auto answer = lookup_in_time(lookups, source, "https://a.test/");
  ASSERT_TRUE(answer) << "the lookup had no cap";
  EXPECT_EQ(answer->entries, DIRECT);
}

// A file behind seven redirects asks before each hop: the first waits out the cap, the other
// seven go directly at once, and one thread is all the stuck lookup ever costs.
TEST(ProxyLookup, WhileOneIsStuckRequestsGoDirectlyWithoutAnotherThread) {
  HeldSource source;
  const Release release{source};
  BoundedProxyLookup lookups([&](const std::string& url) { return source(url); }, 50ms);
  for (int hop = 0; hop <= 7; ++hop) {
    SCOPED_TRACE(hop);
    const auto answer = lookup_in_time(lookups, source, "https://a.test/" + std::to_string(hop));
    ASSERT_TRUE(answer) << "the request waited for the stuck lookup";
    EXPECT_EQ(answer->entries, DIRECT);
  }
  EXPECT_EQ(lookups.threads_started(), 1u);
  EXPECT_EQ(source.asked(), std::vector<std::string>{"https://a.test/0"});
}

// Once the stuck lookup is over, the next request asks again and takes the answer; requests
// that come together never run two lookups at once.
TEST(ProxyLookup, AfterAStuckLookupEndsTheNextRequestAsksAgain) {
  HeldSource source;
  const Release release{source};
  // No pause after it: the pause has tests of its own.
  BoundedProxyLookup lookups([&](const std::string& url) { return source(url); }, 50ms, 0ms);
  EXPECT_EQ(lookups.lookup("https://a.test/stuck").entries, DIRECT);
  source.open();
  source.wait_until_all_returned();
  // The cap is the only bound on a request, so each may go directly on a busy machine;
  // whether or not, the source never runs twice at once.
  std::vector<std::future<ProxyList>> together;
  for (int i = 0; i < 4; ++i)
    together.push_back(
        std::async(std::launch::async, [&] { return lookups.lookup("https://b.test/"); }));
  for (auto& asked : together) ASSERT_EQ(asked.wait_for(NO_CAP), std::future_status::ready);
  EXPECT_GE(source.asked().size(), 2u);
  EXPECT_EQ(source.most_at_once(), 1);
  BoundedProxyLookup answering([&](const std::string& url) { return source(url); }, NO_CAP);
  const std::vector<std::string> listed = {"http://127.0.0.1:3128", ""};
  EXPECT_EQ(answering.lookup("https://c.test/").entries, listed);
}

// With the program's own cap of whole seconds, the first request waits it out and every later
// hop goes directly at once, each far within its own cap.
TEST(ProxyLookup, AStuckLookupLetsLaterHopsThroughAtOnce) {
  HeldSource source;
  const Release release{source};
  BoundedProxyLookup lookups([&](const std::string& url) { return source(url); }, 2s);
  EXPECT_EQ(lookups.lookup("https://a.test/0").entries, DIRECT);
  for (int hop = 1; hop <= 7; ++hop) {
    SCOPED_TRACE(hop);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(lookups.lookup("https://a.test/" + std::to_string(hop)).entries, DIRECT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms);
  }
  EXPECT_EQ(source.asked().size(), 1u);
}

// A lookup without an answer (stuck past its cap, or failed) is not asked again during the
// pause, even once it is over; after the pause it is; the first one is noted, once.
TEST(ProxyLookup, ALookupWithoutAnswerPausesTheNext) {
  struct Case {
    const char* what;
    bool stuck;  // else the source throws
  };
  for (const Case c : {Case{"stuck", true}, Case{"failed", false}}) {
    SCOPED_TRACE(c.what);
    take_proxy_lookup_notes();
    HeldSource source;
    const Release release{source};
    int asked = 0;
    const auto ask = [&](const std::string& url) -> ProxyList {
      ++asked;
      if (!c.stuck) throw ProxyLookupFailure("the helper crashed");
      return source(url);
    };
    BoundedProxyLookup paused(ask, 50ms, NO_CAP);
    EXPECT_EQ(paused.lookup("https://a.test/").entries, DIRECT);
    source.open();
    source.wait_until_all_returned();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(paused.lookup("https://a.test/").entries, DIRECT);
    EXPECT_EQ(asked, 1);
    const std::vector<std::string> notes = take_proxy_lookup_notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find(c.stuck ? "no answer within 50 ms" : "the helper crashed"),
              std::string::npos)
        << notes[0];

    asked = 0;
    HeldSource again;
    const Release release_again{again};
    const auto ask_again = [&](const std::string& url) -> ProxyList {
      ++asked;
      if (!c.stuck) throw ProxyLookupFailure("the helper crashed");
      return again(url);
    };
    BoundedProxyLookup short_pause(ask_again, 50ms, 100ms);
    EXPECT_EQ(short_pause.lookup("https://b.test/").entries, DIRECT);
    again.open();
    again.wait_until_all_returned();
    std::this_thread::sleep_for(300ms);
    short_pause.lookup("https://b.test/");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(take_proxy_lookup_notes().size(), 1u);  // one for each, not one for each failure
  }
}

TEST(ProxyLookup, AFailingSourceMeansDirectly) {
  BoundedProxyLookup lookups([](const std::string&) -> ProxyList { throw std::runtime_error("x"); },
                             NO_CAP);
  EXPECT_EQ(lookups.lookup("https://a.test/").entries, DIRECT);
}

}  // namespace
}  // namespace lumikon
