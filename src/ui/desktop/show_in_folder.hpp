#pragma once

#include <filesystem>
#include <functional>

#include <QString>
#include <QUrl>

namespace lumikon {

// How the window reaches the desktop to show a saved file.
struct FolderOpener {
  // The desktop's opener for a URL: shows the folder where nothing can select the file.
  std::function<bool(const QUrl&)> open_url;
  // D-Bus address of the session bus, for tests; empty means the user's own session bus.
  QString session_bus;
};

// Opens the file's folder with the file selected where the system can (Explorer, Finder, the
// freedesktop file manager), else just the folder. Never waits for the file manager.
void show_in_folder(const std::filesystem::path& file, const FolderOpener& opener);

// The fallback: the folder itself through the desktop's opener.
void open_folder_of(const std::filesystem::path& file, const FolderOpener& opener);

}  // namespace lumikon
