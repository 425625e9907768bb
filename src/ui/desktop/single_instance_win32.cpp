#include <QCryptographicHash>
#include <QStandardPaths>

#include "ui/desktop/single_instance.hpp"

namespace lumikon {

QString SingleInstance::server_name_in(const QString& folder) {
  // Pipe names are global: the user's own folder, hashed, makes the name the user's.
  return QStringLiteral("lumikon-downloader-") +
         QString::fromLatin1(QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256)
                                 .toHex()
                                 .left(32));
}

// QLockFile names the machine by COMPUTERNAME here (upper case), not by its host name.
QString SingleInstance::lock_host_name() { return qEnvironmentVariable("COMPUTERNAME"); }

QString SingleInstance::default_folder() {
  // Qt's runtime location on Windows is the profile folder itself, where a lock file would show;
  // the user's temporary folder is just as much the user's own.
  return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

}  // namespace lumikon
