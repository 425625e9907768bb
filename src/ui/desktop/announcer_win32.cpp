// Windows: Qt 6.4's UI Automation bridge raises no notification, so the window raises UI
// Automation's own (Windows 10 1709 on), which Narrator and NVDA speak wherever the focus is.
// Looked up at run time: older systems, and Wine, may lack it, and then nothing is said.
#include <windows.h>

#include <ole2.h>
#include <oleauto.h>

#include <QPointer>
#include <QWidget>

#include "ui/desktop/announcer.hpp"

namespace lumikon {
namespace {

// From UIAutomationCore.h of the Windows SDK: mingw-w64's headers lack the notification, and
// its uiautomationcoreapi.h does not compile as C++ (a parameter named "new"). The provider is
// a COM object; only its IUnknown is used here.
constexpr int NOTIFICATION_KIND_OTHER = 4;
constexpr int NOTIFICATION_PROCESSING_IMPORTANT_MOST_RECENT = 1;
using RaiseNotification = HRESULT(WINAPI*)(IUnknown* provider, int kind, int processing, BSTR text,
                                           BSTR activity);
using HostProvider = HRESULT(WINAPI*)(HWND window, IUnknown** provider);

class UiaAnnouncer final : public Announcer {
 public:
  explicit UiaAnnouncer(QWidget& window) : window_(&window) {
    HMODULE uia = LoadLibraryW(L"uiautomationcore.dll");
    if (!uia) return;
    raise_ = reinterpret_cast<RaiseNotification>(
        reinterpret_cast<void*>(GetProcAddress(uia, "UiaRaiseNotificationEvent")));
    host_ = reinterpret_cast<HostProvider>(
        reinterpret_cast<void*>(GetProcAddress(uia, "UiaHostProviderFromHwnd")));
  }

  void announce(const QString& text) override {
    if (!raise_ || !host_ || !window_) return;
    IUnknown* provider = nullptr;
    const auto hwnd = reinterpret_cast<HWND>(window_->winId());
    if (FAILED(host_(hwnd, &provider)) || !provider) return;
    BSTR said = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()),
                                  static_cast<UINT>(text.size()));
    BSTR activity = SysAllocString(L"lumikon-status");
    // The newest status replaces one not yet spoken: a reader never lags behind the line.
    raise_(provider, NOTIFICATION_KIND_OTHER, NOTIFICATION_PROCESSING_IMPORTANT_MOST_RECENT, said,
           activity);
    SysFreeString(activity);
    SysFreeString(said);
    provider->Release();
  }

 private:
  QPointer<QWidget> window_;
  RaiseNotification raise_ = nullptr;
  HostProvider host_ = nullptr;
};

}  // namespace

std::unique_ptr<Announcer> make_system_announcer(QWidget& window) {
  return std::make_unique<UiaAnnouncer>(window);
}

}  // namespace lumikon
