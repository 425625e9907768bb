// The Dock tile's badge on macOS: the download's percent while it runs, "||" while it waits to
// be resumed, "!" after a failure. Not built yet (see CMakeLists.txt).
#include "desktop/taskbar.hpp"

#include <algorithm>
#include <string>

#import <AppKit/AppKit.h>

namespace lumikon {
namespace {

class DockBadge final : public TaskbarProgress {
 public:
  ~DockBadge() override { show(TaskbarState::none, 0); }

  bool show(TaskbarState state, int per_mille) override {
    std::string label;
    switch (state) {
      case TaskbarState::normal:
        label = std::to_string(std::clamp(per_mille, 0, 1000) / 10) + "%";
        break;
      case TaskbarState::paused:
        label = "||";
        break;
      case TaskbarState::error:
        label = "!";
        break;
      case TaskbarState::none:
        break;
    }
    @autoreleasepool {
      NSString* text = label.empty() ? nil : [NSString stringWithUTF8String:label.c_str()];
      [[NSApp dockTile] setBadgeLabel:text];
    }
    return true;
  }
};

}  // namespace

// The Dock tile is the application's, not the window's: the handle is not needed.
std::unique_ptr<TaskbarProgress> make_system_taskbar(std::uintptr_t) {
  return std::make_unique<DockBadge>();
}

}  // namespace lumikon
