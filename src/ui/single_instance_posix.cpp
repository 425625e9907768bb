#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#include "ui/single_instance.hpp"
#include "ui/single_instance_posix.hpp"

namespace lumikon {

QString SingleInstance::server_name_in(const QString& folder) {
  // A socket inside the user's own folder (mode 0700): no other user can take its name or
  // reach it.
  return QDir(folder).filePath(QStringLiteral("lumikon-downloader.socket"));
}

QString SingleInstance::lock_host_name() { return QSysInfo::machineHostName(); }

QString SingleInstance::default_folder() {
  return private_folder_for_lock(
      QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
      QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
          .filePath(QStringLiteral("lumikon-downloader")),
      geteuid());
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
