#pragma once

#include <filesystem>

namespace lumikon {

// Opens an Explorer window on the file's folder with the file selected. False when the shell
// could not do it (the caller then opens the folder by other means).
bool select_in_explorer(const std::filesystem::path& file);

}  // namespace lumikon
