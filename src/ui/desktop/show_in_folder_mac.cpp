// macOS: Finder's reveal through open(1), given the path as an argument (no shell in between).
#include <QProcess>
#include <QStringList>

#include "ui/desktop/show_in_folder.hpp"
#include "ui/qt_text.hpp"

namespace lumikon {

void show_in_folder(const std::filesystem::path& file, const FolderOpener& opener) {
  if (!QProcess::startDetached(QStringLiteral("/usr/bin/open"),
                               QStringList{QStringLiteral("-R"), path_to_qstring(file)})) {
    open_folder_of(file, opener);
  }
}

}  // namespace lumikon
