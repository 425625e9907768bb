// Linux: Qt 6.4 has no announcement event, and its AT-SPI bridge gives no live regions. What it
// does carry is an object of the notification role becoming shown, which screen readers (Orca
// among them) speak wherever the focus is: a small child of the window plays that object, named
// with the text, and is shown anew for each announcement.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>

#include "ui/desktop/announcer.hpp"

namespace lumikon {
namespace {

class AnnouncementObject final : public QWidget {
 public:
  explicit AnnouncementObject(QWidget& window) : QWidget(&window) {
    static const bool factory_installed = [] {
      QAccessible::installFactory(&accessible_for);
      return true;
    }();
    (void)factory_installed;
    setObjectName(QStringLiteral("status_announcement"));
    // Nothing to see or press: no size, no focus, no mouse.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
  }

  void say(const QString& text) {
    setAccessibleName(text);
    if (isHidden()) show();
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
  }

 private:
  static QAccessibleInterface* accessible_for(const QString&, QObject* object) {
    if (auto* self = dynamic_cast<AnnouncementObject*>(object))
      return new QAccessibleWidget(self, QAccessible::Notification);
    return nullptr;
  }
};

class AtspiAnnouncer final : public Announcer {
 public:
  explicit AtspiAnnouncer(QWidget& window) : object_(new AnnouncementObject(window)) {}
  void announce(const QString& text) override {
    if (object_) object_->say(text);
  }

 private:
  QPointer<AnnouncementObject> object_;  // owned by the window
};

}  // namespace

std::unique_ptr<Announcer> make_system_announcer(QWidget& window) {
  return std::make_unique<AtspiAnnouncer>(window);
}

}  // namespace lumikon
