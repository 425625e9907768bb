#include "desktop/sleep_inhibitor.hpp"

#include <string>
#include <utility>

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/pwr_mgt/IOPMLib.h>

#include "common/thread_owner.hpp"

namespace lumikon {
namespace {

// A power assertion: the system stays awake while the user is idle; the display may still dim
// and a closed lid still sleeps, as the user expects.
class PowerAssertionInhibitor final : public SleepInhibitor {
 public:
  explicit PowerAssertionInhibitor(std::string name) : name_(std::move(name)) {}
  ~PowerAssertionInhibitor() override { release(); }

  void hold() override {
    LUMIKON_ASSERT_OWNER(owner_);
    if (held_) return;
    // Activity Monitor and `pmset -g assertions` show this name.
    CFStringRef name =
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(name_.data()),
                                static_cast<CFIndex>(name_.size()), kCFStringEncodingUTF8, false);
    if (name == nullptr) return;
    IOPMAssertionID id = kIOPMNullAssertionID;
    const IOReturn result = IOPMAssertionCreateWithName(kIOPMAssertPreventUserIdleSystemSleep,
                                                        kIOPMAssertionLevelOn, name, &id);
    CFRelease(name);
    if (result != kIOReturnSuccess) return;
    id_ = id;
    held_ = true;
  }

  void release() override {
    LUMIKON_ASSERT_OWNER(owner_);
    if (!held_) return;
    IOPMAssertionRelease(id_);
    held_ = false;
  }

 private:
  ThreadOwner owner_;
  std::string name_;
  IOPMAssertionID id_ = kIOPMNullAssertionID;
  bool held_ = false;
};

}  // namespace

std::unique_ptr<SleepInhibitor> make_native_sleep_inhibitor(const std::string& who,
                                                            const std::string& why) {
  return std::make_unique<PowerAssertionInhibitor>(who + ": " + why);
}

}  // namespace lumikon
