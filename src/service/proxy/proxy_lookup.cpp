#include "service/proxy/proxy_lookup.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace lumikon {

struct BoundedProxyLookup::State {
  State(Source s, std::chrono::milliseconds c) : source(std::move(s)), cap(c) {}

  const Source source;
  const std::chrono::milliseconds cap;
  std::mutex mutex;  // guards the rest, and each Pending
  std::condition_variable changed;
  bool running = false;  // a lookup is under way
  bool stuck = false;    // and it has outlasted its cap
  std::size_t threads = 0;
};

namespace {

// One lookup's answer, for the request that asked if it still waits.
struct Pending {
  bool answered = false;
  ProxyList answer;
};

ProxyList ask(const BoundedProxyLookup::Source& source, const std::string& url) {
  try {
    return source(url);
  } catch (...) {
    return {};  // no answer: directly
  }
}

}  // namespace

BoundedProxyLookup::BoundedProxyLookup(Source source, std::chrono::milliseconds cap)
    : state_(std::make_shared<State>(std::move(source), cap)) {}

ProxyList BoundedProxyLookup::lookup(const std::string& url) {
  State& s = *state_;
  const auto until = std::chrono::steady_clock::now() + s.cap;
  std::unique_lock lock(s.mutex);
  // Another request's lookup first, within this request's own cap; a stuck one is not
  // waited for at all.
  if (!s.changed.wait_until(lock, until, [&] { return !s.running || s.stuck; }) || s.stuck)
    return {};
  s.running = true;
  auto pending = std::make_shared<Pending>();
  try {
    std::thread([state = state_, pending, url] {
      ProxyList answer = ask(state->source, url);
      const std::lock_guard done(state->mutex);
      pending->answer = std::move(answer);
      pending->answered = true;
      state->running = false;
      state->stuck = false;
      state->changed.notify_all();
    }).detach();
    ++s.threads;
  } catch (const std::system_error&) {
    // No thread to spare: ask on this one, as long as it takes.
    lock.unlock();
    ProxyList answer = ask(s.source, url);
    lock.lock();
    s.running = false;
    s.changed.notify_all();
    return answer;
  }
  if (!s.changed.wait_until(lock, until, [&] { return pending->answered; })) {
    s.stuck = true;
    s.changed.notify_all();  // whoever waits for it goes directly too
    return {};
  }
  return std::move(pending->answer);
}

std::size_t BoundedProxyLookup::threads_started() const {
  const std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace lumikon
