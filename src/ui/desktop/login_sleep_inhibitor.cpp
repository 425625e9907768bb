#include "ui/desktop/login_sleep_inhibitor.hpp"
#include "ui/ui_thread.hpp"

#include <utility>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "flow/texts.hpp"
#include "ui/desktop/sleep_inhibitor_factory.hpp"
#include "ui/qt_text.hpp"

namespace lumikon {
namespace {

const QString LOGIN_SERVICE = QStringLiteral("org.freedesktop.login1");
const QString LOGIN_PATH = QStringLiteral("/org/freedesktop/login1");
const QString LOGIN_MANAGER = QStringLiteral("org.freedesktop.login1.Manager");

}  // namespace

LoginSleepInhibitor::LoginSleepInhibitor(QString bus_address, QString who, QString why)
    : bus_address_(std::move(bus_address)), who_(std::move(who)), why_(std::move(why)) {}

LoginSleepInhibitor::~LoginSleepInhibitor() {
  release();
  // An answer that arrives after this is dropped with its descriptor.
  pending_.reset();
  if (!connection_name_.isEmpty()) QDBusConnection::disconnectFromBus(connection_name_);
}

QDBusConnection LoginSleepInhibitor::bus() {
  if (connection_name_.isEmpty()) {
    // A connection of its own, so that its name (and, on a private bus, its address) is not
    // shared with anything else in the process.
    static int next_connection = 0;
    connection_name_ = QStringLiteral("lumikon-sleep-") + QString::number(++next_connection);
    return bus_address_.isEmpty()
               ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, connection_name_)
               : QDBusConnection::connectToBus(bus_address_, connection_name_);
  }
  return QDBusConnection(connection_name_);
}

void LoginSleepInhibitor::hold() {
  LUMIKON_ASSERT_UI_THREAD();
  wanted_ = true;
  // A lock in hand, or one on its way, serves this hold as well.
  if (lock_.isValid() || pending_) return;
  QDBusConnection connection = bus();
  if (!connection.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(LOGIN_SERVICE, LOGIN_PATH, LOGIN_MANAGER,
                                                     QStringLiteral("Inhibit"));
  // "block": sleep waits until the lock is given back, rather than merely being delayed.
  call << QStringLiteral("sleep") << who_ << why_ << QStringLiteral("block");
  pending_ = std::make_unique<QDBusPendingCallWatcher>(connection.asyncCall(call));
  QObject::connect(pending_.get(), &QDBusPendingCallWatcher::finished, pending_.get(),
                   [this](QDBusPendingCallWatcher* watcher) { answered(watcher); });
}

void LoginSleepInhibitor::answered(QDBusPendingCallWatcher* watcher) {
  LUMIKON_ASSERT_UI_THREAD();
  const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
  // The watcher keeps the answer, and with it a copy of the descriptor, until it is gone; it
  // may not be deleted inside its own signal.
  pending_.release()->deleteLater();
  // An error (no login manager, a refusal) leaves the system as it was.
  if (wanted_ && reply.isValid() && reply.value().isValid()) lock_ = reply.value();
}

void LoginSleepInhibitor::release() {
  LUMIKON_ASSERT_UI_THREAD();
  wanted_ = false;
  lock_ = QDBusUnixFileDescriptor();
}

std::unique_ptr<SleepInhibitor> make_sleep_inhibitor(const std::string& bus_address) {
  return std::make_unique<LoginSleepInhibitor>(
      to_qstring(bus_address), to_qstring(texts::SLEEP_WHO), to_qstring(texts::SLEEP_WHY));
}

}  // namespace lumikon
