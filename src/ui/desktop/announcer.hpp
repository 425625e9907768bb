#pragma once

#include <memory>

#include <QString>

class QWidget;

namespace lumikon {

// Tells the system's screen reader a status text without moving the focus, as a sighted
// customer sees the status line change. UI thread only.
class Announcer {
 public:
  virtual ~Announcer() = default;
  virtual void announce(const QString& text) = 0;
};

// The system's own for `window`, which outlives it: AT-SPI through Qt's bridge on Linux
// (announcer_atspi.cpp), UI Automation's notification on Windows (announcer_win32.cpp),
// NSAccessibility's announcement on macOS (announcer_mac.mm).
std::unique_ptr<Announcer> make_system_announcer(QWidget& window);

}  // namespace lumikon
