#include "desktop/sleep_inhibitor.hpp"

#include <windows.h>

#include "common/thread_owner.hpp"

namespace lumikon {
namespace {

// The execution state is the calling thread's: both calls come from the UI thread, and the
// system forgets the request when that thread ends.
class ExecutionStateInhibitor final : public SleepInhibitor {
 public:
  ~ExecutionStateInhibitor() override { release(); }

  void hold() override {
    LUMIKON_ASSERT_OWNER(owner_);
    if (held_) return;
    held_ = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
  }

  void release() override {
    LUMIKON_ASSERT_OWNER(owner_);
    if (!held_) return;
    SetThreadExecutionState(ES_CONTINUOUS);
    held_ = false;
  }

 private:
  ThreadOwner owner_;
  bool held_ = false;
};

}  // namespace

// Windows shows no name for this request (powercfg lists the process), so who and why go unused.
std::unique_ptr<SleepInhibitor> make_native_sleep_inhibitor(const std::string&,
                                                            const std::string&) {
  return std::make_unique<ExecutionStateInhibitor>();
}

}  // namespace lumikon
