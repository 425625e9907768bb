#include "service/xdg_dirs.hpp"

#include <string>

#include "config/utf8.hpp"
#include "service/naming.hpp"

namespace lumikon {

std::optional<std::filesystem::path> xdg_download_dir(std::string_view text,
                                                      const std::filesystem::path& home) {
  constexpr std::string_view KEY = "XDG_DOWNLOAD_DIR=";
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
    if (!closed || !is_valid_utf8(value)) continue;
    std::filesystem::path dir;
    if (value == "$HOME" || value == "$HOME/") {
      found.reset();  // the home folder itself: no download folder of its own
      continue;
    }
    if (value.rfind("$HOME/", 0) == 0) {
      dir = home / utf8_path(std::string_view(value).substr(6));
    } else if (value.front() == '/') {
      dir = utf8_path(value);
    } else {
      continue;
    }
    found = dir.lexically_normal();  // the last valid line wins, as the shell would read it
  }
  if (found && found->lexically_relative(home.lexically_normal()) == ".") return std::nullopt;
  return found;
}

}  // namespace lumikon
