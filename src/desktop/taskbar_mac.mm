// The Dock tile's badge on macOS: the download's percent while it runs, "||" while it waits to
// be resumed, "!" after a failure.
#include "desktop/taskbar.hpp"

#include <algorithm>
#include <string>

#import <AppKit/AppKit.h>
#include <dispatch/dispatch.h>

namespace lumikon {
namespace {

// AppKit is drawn on the main thread only. The window's thread is that thread under Qt, so the
// label is set at once; from any other thread it is handed over rather than set there.
void set_badge_label(NSString* text) {
  if ([NSThread isMainThread]) {
    [[NSApp dockTile] setBadgeLabel:text];
    return;
  }
  // The block keeps `text` alive until it has run.
  dispatch_async(dispatch_get_main_queue(), ^{
    [[NSApp dockTile] setBadgeLabel:text];
  });
}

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
      set_badge_label(label.empty() ? nil : [NSString stringWithUTF8String:label.c_str()]);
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
