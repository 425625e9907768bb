#include "service/naming.hpp"

#include <cstdint>
#include <string>

#include "common/decimal.hpp"
#include "service/messages.hpp"
#include "service/service_error.hpp"

namespace lumikon {
namespace fs = std::filesystem;

namespace {

// The final path component as the host system splits paths.
std::string_view last_component(std::string_view name) {
#ifdef _WIN32
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
    name.remove_prefix(2);
  constexpr std::string_view SEPARATORS = "/\\";
#else
  constexpr std::string_view SEPARATORS = "/";
#endif
  std::string_view last;
  while (!name.empty()) {
    const std::size_t cut = name.find_first_of(SEPARATORS);
    const std::string_view part = name.substr(0, cut);
    if (!part.empty() && part != ".") last = part;
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  return last;
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // An entry that cannot be examined is left to the exclusive create to judge; counting it
  // as taken would chase ever longer names that fail the same way.
  return status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

}  // namespace

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

fs::path unique_destination(const fs::path& folder, std::string_view file_name) {
  if (file_name.find('\0') != std::string_view::npos) throw UserFacingError(std::string(MSG_NAME_HAS_NUL));
  std::string_view safe = last_component(file_name);
  if (safe.empty()) safe = FALLBACK_FILE_NAME;

  const std::size_t dot = safe.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0 && dot != safe.size() - 1;
  const std::string_view stem = has_extension ? safe.substr(0, dot) : safe;
  const std::string_view extension = has_extension ? safe.substr(dot) : std::string_view();

  fs::path candidate = folder / utf8_path(safe);
  for (std::uint64_t counter = 2;; ++counter) {
    fs::path part = candidate;
    part += ".part";
    if (!entry_exists(candidate) && !entry_exists(part)) return candidate;
    std::string name(stem);
    name += " (" + decimal(counter) + ")";
    name += extension;
    candidate = folder / utf8_path(name);
  }
}

fs::path downloads_folder(const ServiceEnvironment& env) {
  return (env.home_dir.empty() ? user_home_dir() : env.home_dir) / "Downloads";
}

}  // namespace lumikon
