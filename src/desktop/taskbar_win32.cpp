#include "desktop/taskbar.hpp"

#include <algorithm>

#include <objbase.h>
#include <shobjidl.h>
#include <windows.h>

namespace lumikon {
namespace {

constexpr ULONGLONG BAR_TOTAL = 1000;

TBPFLAG flag_for(TaskbarState state) {
  switch (state) {
    case TaskbarState::normal:
      return TBPF_NORMAL;
    case TaskbarState::paused:
      return TBPF_PAUSED;
    case TaskbarState::error:
      return TBPF_ERROR;
    case TaskbarState::none:
      break;
  }
  return TBPF_NOPROGRESS;
}

// The shell's ITaskbarList3 (Windows 7 and later; Qt 6 no longer wraps it). Made and used on
// the UI thread, which owns the window.
class ShellTaskbar final : public TaskbarProgress {
 public:
  explicit ShellTaskbar(HWND window) : window_(window) {
    // Qt has COM on the UI thread already; each successful call, "already done" included, is
    // balanced in the destructor.
    com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ITaskbarList3* list = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&list)))) {
      if (SUCCEEDED(list->HrInit()))
        list_ = list;
      else
        list->Release();
    }
  }

  ~ShellTaskbar() override {
    if (list_ != nullptr) {
      list_->SetProgressState(window_, TBPF_NOPROGRESS);
      list_->Release();
    }
    if (SUCCEEDED(com_)) CoUninitialize();
  }

  ShellTaskbar(const ShellTaskbar&) = delete;
  ShellTaskbar& operator=(const ShellTaskbar&) = delete;

  bool show(TaskbarState state, int per_mille) override {
    if (list_ == nullptr) return false;
    bool taken = true;
    // The value first: it turns a button without progress to the normal state, and the state
    // that follows has the last word.
    if (state != TaskbarState::none) {
      const auto done = static_cast<ULONGLONG>(std::clamp(per_mille, 0, 1000));
      taken = SUCCEEDED(list_->SetProgressValue(window_, done, BAR_TOTAL));
    }
    return SUCCEEDED(list_->SetProgressState(window_, flag_for(state))) && taken;
  }

 private:
  HWND window_;
  HRESULT com_ = E_FAIL;
  ITaskbarList3* list_ = nullptr;
};

}  // namespace

std::unique_ptr<TaskbarProgress> make_system_taskbar(std::uintptr_t window) {
  return std::make_unique<ShellTaskbar>(reinterpret_cast<HWND>(window));
}

}  // namespace lumikon
