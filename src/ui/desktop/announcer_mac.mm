// macOS: AppKit's announcement, which VoiceOver speaks wherever the focus is. Qt 6.4's
// NSAccessibility bridge has none of its own.
#include "ui/desktop/announcer.hpp"

#import <AppKit/AppKit.h>

#include <QPointer>
#include <QWidget>

namespace lumikon {
namespace {

class AppKitAnnouncer final : public Announcer {
 public:
  explicit AppKitAnnouncer(QWidget& window) : window_(&window) {}

  void announce(const QString& text) override {
    if (!window_) return;
    // The window's NSView; the announcement goes to its NSWindow, or the application.
    auto* view = reinterpret_cast<NSView*>(window_->winId());
    id element = view.window ? static_cast<id>(view.window) : static_cast<id>(NSApp);
    NSDictionary* info = @{
      NSAccessibilityAnnouncementKey : text.toNSString(),
      NSAccessibilityPriorityKey : @(NSAccessibilityPriorityHigh),
    };
    NSAccessibilityPostNotificationWithUserInfo(
        element, NSAccessibilityAnnouncementRequestedNotification, info);
  }

 private:
  QPointer<QWidget> window_;
};

}  // namespace

std::unique_ptr<Announcer> make_system_announcer(QWidget& window) {
  return std::make_unique<AppKitAnnouncer>(window);
}

}  // namespace lumikon
