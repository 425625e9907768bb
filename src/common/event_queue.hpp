#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "common/worker_event.hpp"

namespace lumikon {

// Unbounded FIFO shared by the workers (put) and the UI thread (try_take, never waits).
class EventQueue {
 public:
  void put(WorkerEvent event);
  std::optional<WorkerEvent> try_take();

 private:
  std::mutex mutex_;
  std::deque<WorkerEvent> events_;
};

}  // namespace lumikon
