#include "ui/qt_text.hpp"

#include <QDir>
#include <QFile>

namespace lumikon {

QString path_to_qstring(const std::filesystem::path& path) {
#ifdef _WIN32
  return QDir::toNativeSeparators(QString::fromStdWString(path.native()));
#else
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

}  // namespace lumikon
