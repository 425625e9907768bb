// Linux: Qt 6.4 has no announcement event, and its AT-SPI bridge gives no live regions. What it
// does carry is an object of the notification role becoming shown, which screen readers (Orca
// among them) speak wherever the focus is: small children of the window play that object, each
// named with its text as it shows.
#include <array>
#include <cstddef>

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
    hide();
  }

 private:
  static QAccessibleInterface* accessible_for(const QString&, QObject* object) {
    if (auto* self = dynamic_cast<AnnouncementObject*>(object))
      return new QAccessibleWidget(self, QAccessible::Notification);
    return nullptr;
  }
};

// A reader asks for the name only when it comes to the event, which may be after the next
// status: each text has an object of its own, reused only after a few more announcements.
constexpr std::size_t OBJECTS = 8;

class AtspiAnnouncer final : public Announcer {
 public:
  explicit AtspiAnnouncer(QWidget& window) {
    for (auto& object : objects_) object = new AnnouncementObject(window);
  }

  void announce(const QString& text) override {
    if (QWidget* last = objects_[next_ % OBJECTS]) last->hide();
    QWidget* now = objects_[++next_ % OBJECTS];
    if (!now) return;
    now->setAccessibleName(text);
    now->show();  // Qt's bridge sends "showing" for it
  }

 private:
  std::array<QPointer<AnnouncementObject>, OBJECTS> objects_;  // owned by the window
  std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<Announcer> make_system_announcer(QWidget& window) {
  return std::make_unique<AtspiAnnouncer>(window);
}

}  // namespace lumikon
