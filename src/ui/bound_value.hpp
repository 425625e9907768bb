#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "common/thread_owner.hpp"

namespace lumikon {

// An observable value on the UI thread: every write that changes it notifies each observer,
// so the widgets bound to it stay in step. Widgets write user input back through set(); the
// equality test stops the echo from looping.
template <typename T>
class BoundValue {
 public:
  using Observer = std::function<void(const T&)>;

  explicit BoundValue(T initial) : value_(std::move(initial)) {}
  BoundValue(const BoundValue&) = delete;
  BoundValue& operator=(const BoundValue&) = delete;

  const T& get() const { return value_; }

  void set(T value) {
    LUMIKON_ASSERT_OWNER(owner_);
    if (value == value_) return;
    value_ = std::move(value);
    for (const Observer& observer : observers_) observer(value_);
  }

  // The observer sees the current value at once, then every change.
  void observe(Observer observer) {
    LUMIKON_ASSERT_OWNER(owner_);
    observer(value_);
    observers_.push_back(std::move(observer));
  }

 private:
  T value_;
  std::vector<Observer> observers_;
  ThreadOwner owner_;
};

}  // namespace lumikon
