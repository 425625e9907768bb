#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include <QObject>
#include <QTimer>

namespace lumikon::test {

// Plays a window the way a user would: runs the steps one after another, a step returning
// false until its condition holds.
class DriverScript : public QObject {
 public:
  using Step = std::function<bool()>;
  DriverScript(std::vector<Step> steps, QObject* parent)
      : QObject(parent), steps_(std::move(steps)) {
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (next_ < steps_.size() && steps_[next_]()) ++next_;
    });
    timer_.start(50);
  }

 private:
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  QTimer timer_;
};

}  // namespace lumikon::test
