#include "ui/desktop/show_in_folder.hpp"

#include "ui/qt_text.hpp"

namespace lumikon {

void open_folder_of(const std::filesystem::path& file, const FolderOpener& opener) {
  opener.open_url(QUrl::fromLocalFile(path_to_qstring(file.parent_path())));
}

}  // namespace lumikon
