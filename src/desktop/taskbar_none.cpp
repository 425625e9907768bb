#include "desktop/taskbar.hpp"

namespace lumikon {
namespace {

// Linux desktops have no common progress on a window's button (the launcher entry over D-Bus
// needs an installed .desktop file the tarball lacks); the bar in the window says it all.
class NoTaskbar final : public TaskbarProgress {
 public:
  bool show(TaskbarState, int) override { return true; }
};

}  // namespace

std::unique_ptr<TaskbarProgress> make_system_taskbar(std::uintptr_t) {
  return std::make_unique<NoTaskbar>();
}

}  // namespace lumikon
