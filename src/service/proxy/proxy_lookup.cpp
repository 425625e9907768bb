#include "service/proxy/proxy_lookup.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/decimal.hpp"

namespace lumikon {

struct BoundedProxyLookup::State {
  State(Source s, std::chrono::milliseconds c, std::chrono::milliseconds p)
      : source(std::move(s)), cap(c), pause(p) {}

  const Source source;
  const std::chrono::milliseconds cap;
  const std::chrono::milliseconds pause;
  std::mutex mutex;  // guards the rest, and each Pending
  std::condition_variable changed;
  bool running = false;                                  // a lookup is under way
  bool stuck = false;                                    // and it has outlasted its cap
  std::chrono::steady_clock::time_point paused_until{};  // after one that gave no answer
  std::size_t threads = 0;
  std::atomic<bool> noted{false};  // a lookup without answer has been noted
};

namespace {

// One lookup's answer, for the request that asked if it still waits.
struct Pending {
  bool answered = false;
  ProxyList answer;
};

std::mutex notes_mutex;
std::vector<std::string>& notes() {
  static auto* const kept = new std::vector<std::string>;  // workers may log after exit began
  return *kept;
}

// Once for each BoundedProxyLookup (the program has one).
void note_failure(std::atomic<bool>& noted, const std::string& words) {
  if (noted.exchange(true)) return;
  const std::lock_guard lock(notes_mutex);
  notes().push_back("system proxy lookup gave no answer, going directly: " + words);
}

// The source's answer; none (directly) when it fails, which is noted.
ProxyList ask(BoundedProxyLookup::State& state, const std::string& url, bool& failed) {
  try {
    return state.source(url);
  } catch (const std::exception& e) {
    note_failure(state.noted, e.what());
  } catch (...) {
    note_failure(state.noted, "the lookup failed");
  }
  failed = true;
  return {};
}

}  // namespace

BoundedProxyLookup::BoundedProxyLookup(Source source, std::chrono::milliseconds cap,
                                       std::chrono::milliseconds pause)
    : state_(std::make_shared<State>(std::move(source), cap, pause)) {}

ProxyList BoundedProxyLookup::lookup(const std::string& url) {
  using Clock = std::chrono::steady_clock;
  State& s = *state_;
  const auto until = Clock::now() + s.cap;
  std::unique_lock lock(s.mutex);
  // Another request's lookup first, within this request's own cap; a stuck one is not
  // waited for at all, nor is anything asked during the pause after a lookup without answer.
  if (!s.changed.wait_until(lock, until, [&] { return !s.running || s.stuck; }) || s.stuck ||
      Clock::now() < s.paused_until)
    return {};
  s.running = true;
  auto pending = std::make_shared<Pending>();
  try {
    std::thread([state = state_, pending, url] {
      bool failed = false;
      ProxyList answer = ask(*state, url, failed);
      const std::lock_guard done(state->mutex);
      pending->answer = std::move(answer);
      pending->answered = true;
      if (failed) state->paused_until = Clock::now() + state->pause;
      state->running = false;
      state->stuck = false;
      state->changed.notify_all();
    }).detach();
    ++s.threads;
  } catch (const std::system_error&) {
    // No thread to spare: ask on this one, as long as it takes.
    lock.unlock();
    bool failed = false;
    ProxyList answer = ask(s, url, failed);
    lock.lock();
    if (failed) s.paused_until = Clock::now() + s.pause;
    s.running = false;
    s.changed.notify_all();
    return answer;
  }
  if (!s.changed.wait_until(lock, until, [&] { return pending->answered; })) {
    s.stuck = true;
    // Until it ends and for the pause after: the next lookup would most likely be stuck too.
    s.paused_until = Clock::now() + s.pause;
    s.changed.notify_all();  // whoever waits for it goes directly too
    lock.unlock();
    note_failure(s.noted, "no answer within " + decimal(s.cap.count()) + " ms");
    return {};
  }
  return std::move(pending->answer);
}

std::size_t BoundedProxyLookup::threads_started() const {
  const std::lock_guard lock(state_->mutex);
  return state_->threads;
}

std::vector<std::string> take_proxy_lookup_notes() {
  const std::lock_guard lock(notes_mutex);
  return std::exchange(notes(), {});
}

}  // namespace lumikon
