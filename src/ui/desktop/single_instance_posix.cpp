#include <sys/stat.h>
#include <unistd.h>

#ifdef __APPLE__
#include <CoreFoundation/CoreFoundation.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#include "ui/desktop/single_instance.hpp"
#include "ui/desktop/single_instance_posix.hpp"

namespace lumikon {
namespace {

#ifdef __APPLE__
// The running bundle's identifier; empty outside a bundle (a test's executable).
QString bundle_identifier() {
  CFBundleRef bundle = CFBundleGetMainBundle();                       // not ours to release
  CFStringRef id = bundle ? CFBundleGetIdentifier(bundle) : nullptr;  // nor this
  return id ? QString::fromCFString(id) : QString();
}
#endif

}  // namespace

QString SingleInstance::server_name_in(const QString& folder) {
  // A socket inside the user's own folder (mode 0700): no other user can take its name or
  // reach it. macOS allows a socket path of 103 bytes only, and the folder there is long.
#ifdef __APPLE__
  return QDir(folder).filePath(QStringLiteral("socket"));
#else
  return QDir(folder).filePath(QStringLiteral("lumikon-downloader.socket"));
#endif
}

QString SingleInstance::lock_host_name() { return QSysInfo::machineHostName(); }

QString SingleInstance::default_folder() {
#ifdef __APPLE__
  // Qt's runtime folder on macOS is ~/Library/Application Support itself, which every program
  // shares: the lock goes into a folder of the program's own there, named by its bundle.
  QString name = bundle_identifier();
  if (name.isEmpty()) name = QStringLiteral("lumikon-downloader");
  const QString own =
      QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(name);
  return private_folder_for_lock(QString(), own, geteuid());
#else
  return private_folder_for_lock(
      QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
      QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
          .filePath(QStringLiteral("lumikon-downloader")),
      geteuid());
#endif
}

bool is_private_folder(const QString& folder, uid_t owner) {
  struct stat st {};
  return !folder.isEmpty() && ::lstat(QFile::encodeName(folder).constData(), &st) == 0 &&
         S_ISDIR(st.st_mode) && st.st_uid == owner && (st.st_mode & 077) == 0;
}

QString private_folder_for_lock(const QString& preferred, const QString& fallback, uid_t owner) {
  if (is_private_folder(preferred, owner)) return preferred;
  if (fallback.isEmpty()) return {};
  const QByteArray path = QFile::encodeName(fallback);
  QDir().mkpath(QFileInfo(fallback).path());
  ::mkdir(path.constData(), 0700);
  return is_private_folder(fallback, owner) ? fallback : QString();
}

}  // namespace lumikon
