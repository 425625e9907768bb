// Which thread may call what, checked where it is cheap: debug builds stop a call from the
// wrong thread at its entry, release builds compile the check away.
#pragma once

#include <cassert>
#include <thread>

namespace lumikon {

// Remembers the thread that made it (or took it over since).
class ThreadOwner {
 public:
  bool is_current() const noexcept { return std::this_thread::get_id() == owner_; }
  // A stage made on one thread and run on another takes itself over on its own thread.
  void take_over() noexcept { owner_ = std::this_thread::get_id(); }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace lumikon

// At the entry of a function that only `owner`'s thread may call.
#define LUMIKON_ASSERT_OWNER(owner) \
  assert((owner).is_current() && "called from a thread that does not own this object")
