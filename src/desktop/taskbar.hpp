#pragma once

#include <cstdint>
#include <memory>

namespace lumikon {

// What the window's taskbar button shows of a download.
enum class TaskbarState { none, normal, paused, error };

// The window's button on the system's taskbar. UI thread only: the button is the window's, and
// on Windows the COM object that draws on it belongs to the thread that made it.
class TaskbarProgress {
 public:
  virtual ~TaskbarProgress() = default;
  // Shows `state` with the bar filled to `per_mille` (0..1000); `none` takes the bar away and
  // ignores the value. False when the system refused it; the button then shows nothing new,
  // and the download goes on as ever.
  virtual bool show(TaskbarState state, int per_mille) = 0;
};

// The system's own: ITaskbarList3 on Windows (taskbar_win32.cpp), where `window` is the HWND;
// nothing elsewhere (taskbar_none.cpp).
std::unique_ptr<TaskbarProgress> make_system_taskbar(std::uintptr_t window);

}  // namespace lumikon
