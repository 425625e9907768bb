// The shell's ITaskbarList3 takes every state the window shows, on a real top-level window.
#include <iostream>
#include <string>

#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "desktop/taskbar.hpp"

namespace lumikon {
namespace {

// A plain top-level window, shown, with the messages of its creation handled, so that the
// taskbar has made its button.
class ShownWindow {
 public:
  ShownWindow() {
    WNDCLASSW type{};
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"LumikonTaskbarTest";
    RegisterClassW(&type);
    handle_ = CreateWindowExW(0, type.lpszClassName, L"Загрузчик ЛУМИКОНА", WS_OVERLAPPEDWINDOW,
                              CW_USEDEFAULT, CW_USEDEFAULT, 300, 200, nullptr, nullptr,
                              type.hInstance, nullptr);
    if (handle_ != nullptr) {
      ShowWindow(handle_, SW_SHOWNOACTIVATE);
      pump();
      return;
    }
    // Wine without a display (as CTest runs it) makes no visible window; a message-only one
    // still gives the shell's object a real handle.
    handle_ = CreateWindowExW(0, type.lpszClassName, L"Загрузчик ЛУМИКОНА", 0, 0, 0, 0, 0,
                              HWND_MESSAGE, nullptr, type.hInstance, nullptr);
    if (handle_ != nullptr) std::cout << "no display: a message-only window stands in\n";
  }
  ~ShownWindow() {
    if (handle_ != nullptr) DestroyWindow(handle_);
  }
  ShownWindow(const ShownWindow&) = delete;
  ShownWindow& operator=(const ShownWindow&) = delete;

  HWND handle() const { return handle_; }
  void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }

 private:
  HWND handle_ = nullptr;
};

TEST(ShellTaskbar, TakesTheStatesOfADownload) {
  ShownWindow window;
  ASSERT_NE(window.handle(), nullptr);
  auto taskbar = make_system_taskbar(reinterpret_cast<std::uintptr_t>(window.handle()));
  struct Step {
    TaskbarState state;
    int per_mille;
  };
  // A download that waits once to be resumed and fails at the end, then the next that completes.
  const Step steps[] = {
      {TaskbarState::normal, 0},   {TaskbarState::normal, 250},  {TaskbarState::paused, 250},
      {TaskbarState::normal, 400}, {TaskbarState::error, 400},   {TaskbarState::none, 0},
      {TaskbarState::normal, 0},   {TaskbarState::normal, 1000}, {TaskbarState::none, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(static_cast<int>(step.state)) + " " +
                 std::to_string(step.per_mille));
    EXPECT_TRUE(taskbar->show(step.state, step.per_mille));
    window.pump();
  }
}

// COM is the thread's: the taskbar gives back what it took, so a thread that had none can still
// choose its apartment afterwards.
TEST(ShellTaskbar, LeavesTheThreadsComAsItFoundIt) {
  ShownWindow window;
  ASSERT_NE(window.handle(), nullptr);
  {
    auto taskbar = make_system_taskbar(reinterpret_cast<std::uintptr_t>(window.handle()));
    taskbar->show(TaskbarState::normal, 500);
  }
  const HRESULT again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  EXPECT_EQ(again, S_OK);
  if (SUCCEEDED(again)) CoUninitialize();
}

}  // namespace
}  // namespace lumikon
