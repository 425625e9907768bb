#include "common/event_queue.hpp"

#include <utility>

namespace lumikon {

void EventQueue::put(WorkerEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::optional<WorkerEvent> EventQueue::try_take() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  WorkerEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

}  // namespace lumikon
