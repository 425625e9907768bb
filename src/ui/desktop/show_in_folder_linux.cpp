// Linux and other freedesktop systems: the file manager's ShowItems over the session bus, which
// every major file manager serves; the folder through the opener where none answers.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>

#include "ui/desktop/show_in_folder.hpp"
#include "ui/qt_text.hpp"

namespace lumikon {

void show_in_folder(const std::filesystem::path& file, const FolderOpener& opener) {
  // A bus of the caller's choosing gets a connection of its own, closed once the call is
  // answered; the user's session bus is shared with the rest of the process.
  static int connections = 0;
  const bool own_bus = !opener.session_bus.isEmpty();
  const QString name = QStringLiteral("lumikon-show-in-folder-%1").arg(++connections);
  QDBusConnection bus = own_bus ? QDBusConnection::connectToBus(opener.session_bus, name)
                                : QDBusConnection::sessionBus();
  auto release = [own_bus, name] {
    if (own_bus) QDBusConnection::disconnectFromBus(name);
  };
  if (!bus.isConnected()) {
    release();
    open_folder_of(file, opener);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  const QString uri = QUrl::fromLocalFile(path_to_qstring(file)).toString(QUrl::FullyEncoded);
  call << QStringList{uri} << QString();
  // Asynchronous: a file manager that takes its time to start must not freeze the window.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, file, opener, release] {
                     if (watcher->isError()) open_folder_of(file, opener);
                     watcher->deleteLater();
                     release();
                   });
}

}  // namespace lumikon
