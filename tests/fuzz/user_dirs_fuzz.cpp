// Any bytes as user-dirs.dirs: the download folder it names, if any, is a normal absolute
// path that the system reads as written (no NUL), never the home folder itself, and outside
// home only when the file spells out an absolute path: "$HOME/..." never leaves home.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "service/files/xdg_dirs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fs::path home = "/home/user";
  const auto dir = lumikon::xdg_download_dir(text, home);
  if (!dir) return 0;
  if (!dir->is_absolute() || dir->native().find('\0') != std::string::npos) std::abort();
  for (const fs::path& part : *dir)
    if (part == "." || part == "..") std::abort();
  const fs::path relative = dir->lexically_relative(home);
  if (relative == ".") std::abort();
  const bool inside = !relative.empty() && *relative.begin() != "..";
  const bool absolute_value =
      text.find("=\"/") != std::string_view::npos || text.find("=\"\\/") != std::string_view::npos;
  if (!inside && !absolute_value) std::abort();
  return 0;
}
