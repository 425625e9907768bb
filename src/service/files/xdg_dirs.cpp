#include "service/files/xdg_dirs.hpp"

#include <string>

#include "config/utf8.hpp"
#include "service/files/naming.hpp"

namespace lumikon {
namespace {

std::filesystem::path without_trailing_separator(std::filesystem::path path) {
  return path.has_filename() || !path.has_relative_path() ? path : path.parent_path();
}

// True for a normal path below `folder` or `folder` itself.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::filesystem::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::optional<std::filesystem::path> xdg_download_dir(std::string_view text,
                                                      const std::filesystem::path& home) {
  constexpr std::string_view KEY = "XDG_DOWNLOAD_DIR=";
  const std::filesystem::path home_folder = without_trailing_separator(home.lexically_normal());
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.substr(0, KEY.size()) != KEY) continue;
    line.remove_prefix(KEY.size());
    // The value is quoted; within it only \" and \\ are escapes.
    if (line.size() < 2 || line.front() != '"') continue;
    std::string value;
    bool closed = false;
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value += line[i];
      }
    }
    // The system reads a path only up to a NUL: what it would reach is not what is named.
    if (!closed || !is_valid_utf8(value) || value.find('\0') != std::string::npos) continue;
    std::filesystem::path dir;
    if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
      // Joined as a relative path, so that "$HOME//x" is the "x" in home, never "/x".
      std::string_view rest = std::string_view(value).substr(5);
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      dir = without_trailing_separator((home / utf8_path(rest)).lexically_normal());
      if (!inside(dir, home_folder)) continue;  // "$HOME/../x" names no folder of home's
    } else if (!value.empty() && value.front() == '/') {
      dir = without_trailing_separator(utf8_path(value).lexically_normal());
    } else {
      continue;
    }
    found = dir;  // the last valid line wins, as the shell would read it
  }
  // The home folder itself means "no download folder of its own".
  if (found && found->lexically_relative(home_folder) == ".") return std::nullopt;
  return found;
}

}  // namespace lumikon
