#pragma once

#include <memory>
#include <string>

namespace lumikon {

// Keeps the system from sleeping while a download runs. One thread only, the UI thread: on
// Windows the request belongs to the thread that made it and is given back there.
class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // Asks the system not to sleep. While a request is held, a second call changes nothing, so a
  // second hold never outlives the one release.
  virtual void hold() = 0;
  // Gives the request back; nothing happens when none is held.
  virtual void release() = 0;
};

// The system's own request on Windows and macOS (sleep_inhibitor_win32.cpp,
// sleep_inhibitor_mac.cpp). `who` and `why` (UTF-8) are what the system shows of it, where it
// shows anything. A refusal is silent: the computer then sleeps as it did before.
std::unique_ptr<SleepInhibitor> make_native_sleep_inhibitor(const std::string& who,
                                                            const std::string& why);

}  // namespace lumikon
