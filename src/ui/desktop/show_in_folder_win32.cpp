#include "desktop/explorer_win32.hpp"
#include "ui/desktop/show_in_folder.hpp"

namespace lumikon {

void show_in_folder(const std::filesystem::path& file, const FolderOpener& opener) {
  if (!select_in_explorer(file)) open_folder_of(file, opener);
}

}  // namespace lumikon
