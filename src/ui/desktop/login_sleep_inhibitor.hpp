#pragma once

#include <memory>

#include <QDBusUnixFileDescriptor>
#include <QString>

#include "desktop/sleep_inhibitor.hpp"

class QDBusConnection;
class QDBusPendingCallWatcher;

namespace lumikon {

// Linux: the login manager's sleep lock (org.freedesktop.login1). The lock is the file
// descriptor that Inhibit hands back; closing it gives the lock back, and so does the end of
// the process. The call does not wait for its answer, so a slow bus never holds up the window;
// without a login manager (or without a bus) nothing is held and the system sleeps as before.
// UI thread only.
class LoginSleepInhibitor final : public SleepInhibitor {
 public:
  // An empty `bus_address` means the system bus. `who` and `why` are shown by
  // `systemd-inhibit --list` and by desktops that list what keeps the computer awake.
  LoginSleepInhibitor(QString bus_address, QString who, QString why);
  ~LoginSleepInhibitor() override;

  void hold() override;
  void release() override;

  // Whether the login manager's answer is still on its way (tests wait on it).
  bool awaiting_answer() const { return pending_ != nullptr; }
  // Whether a lock is in hand.
  bool held() const { return lock_.isValid(); }

 private:
  QDBusConnection bus();
  void answered(QDBusPendingCallWatcher* call);

  QString bus_address_;
  QString who_;
  QString why_;
  QString connection_name_;  // empty until the first hold connects
  bool wanted_ = false;
  std::unique_ptr<QDBusPendingCallWatcher> pending_;
  QDBusUnixFileDescriptor lock_;
};

}  // namespace lumikon
