#include "service/files/naming.hpp"
#include "service/files/downloads_folder.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "common/decimal.hpp"
#include "config/utf8.hpp"
#include "service/messages.hpp"
#include "service/service_error.hpp"

namespace lumikon {
namespace fs = std::filesystem;

namespace {

// The final path component as `rules` split paths.
std::string_view last_component(std::string_view name, NameRules rules) {
  std::string_view separators = "/";
  if (rules == NameRules::windows) {
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
      name.remove_prefix(2);
    separators = "/\\";
  }
  std::string_view last;
  while (!name.empty()) {
    const std::size_t cut = name.find_first_of(separators);
    const std::string_view part = name.substr(0, cut);
    if (!part.empty() && part != "." && part != "..") last = part;
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  return last;
}

bool is_windows_reserved_char(char32_t cp) {
  return cp == '<' || cp == '>' || cp == ':' || cp == '"' || cp == '|' || cp == '?' || cp == '*';
}

// Length in the file system's units: bytes, or UTF-16 units on Windows.
std::size_t units_of(char32_t cp, std::size_t utf8_length, NameRules rules) {
  if (rules == NameRules::posix) return utf8_length;
  return cp >= 0x10000 ? 2 : 1;
}

std::size_t name_units(std::string_view name, NameRules rules) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < name.size();) {
    const auto d = decode_utf8_at(name, at);  // the name is well-formed by now
    units += units_of(d->cp, d->length, rules);
    at += d->length;
  }
  return units;
}

// The longest start of `text` within `max_units`, ending on a character boundary.
std::string_view cut_to(std::string_view text, std::size_t max_units, NameRules rules) {
  std::size_t units = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto d = decode_utf8_at(text, at);
    const std::size_t next = units + units_of(d->cp, d->length, rules);
    if (next > max_units) break;
    units = next;
    at += d->length;
  }
  return text.substr(0, at);
}

void strip_trailing_dots_and_spaces(std::string& name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (also with a superscript digit) name devices in
// every folder, whatever follows the first dot, as CONIN$ and CONOUT$ name the console; a "_"
// after the base makes them files.
void defuse_device_name(std::string& name) {
  const std::size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  const std::string lower = ascii_lower(base);
  static constexpr std::string_view SUPERSCRIPTS[] = {"\u00B9", "\u00B2", "\u00B3"};
  bool reserved = lower == "con" || lower == "prn" || lower == "aux" || lower == "nul" ||
                  lower == "conin$" || lower == "conout$";
  if (!reserved && (lower.rfind("com", 0) == 0 || lower.rfind("lpt", 0) == 0)) {
    const std::string_view tail = std::string_view(lower).substr(3);
    reserved =
        (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') ||
        std::find(std::begin(SUPERSCRIPTS), std::end(SUPERSCRIPTS), tail) != std::end(SUPERSCRIPTS);
  }
  if (reserved) name.insert(base.size(), "_");
}

struct SplitName {
  std::string_view stem;
  std::string_view extension;  // from the last dot, or empty
};

// The extension runs from the last dot, unless that dot is the first or the last character.
SplitName split_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot == name.size() - 1) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// stem + suffix + extension, the stem shortened so that the whole with ".part" fits. An
// extension longer than half the room is no extension worth keeping.
std::string fitted_name(std::string_view stem, std::string_view suffix, std::string_view extension,
                        NameRules rules) {
  const std::size_t room = MAX_NAME_UNITS - PART_SUFFIX.size();
  if (name_units(extension, rules) > room / 2) {
    std::string whole(stem);
    whole += extension;
    return std::string(cut_to(whole, room - name_units(suffix, rules), rules)) +
           std::string(suffix);
  }
  const std::size_t fixed = name_units(suffix, rules) + name_units(extension, rules);
  std::string name(cut_to(stem, room - fixed, rules));
  name += suffix;
  name += extension;
  return name;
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

std::string safe_file_name(std::string_view file_name, NameRules rules) {
  const std::string_view last = last_component(file_name, rules);
  std::string name;
  name.reserve(last.size());
  for (std::size_t at = 0; at < last.size();) {
    const auto d = decode_utf8_at(last, at);
    if (!d || is_hidden_control(d->cp) ||
        (rules == NameRules::windows && is_windows_reserved_char(d->cp))) {
      name += '_';
      at += d ? d->length : 1;
      continue;
    }
    name.append(last.substr(at, d->length));
    at += d->length;
  }
  // Shortening can leave trailing spaces or a device name again, and stripping can leave
  // nothing: each step is repeated until none changes the name (the second round at most,
  // as the fuzz target checks; the bound only guards against a mistake).
  for (int round = 0; round < 4; ++round) {
    std::string before = name;
    if (rules == NameRules::windows) {
      // Windows drops them silently, so the saved name would differ from the one shown.
      strip_trailing_dots_and_spaces(name);
      defuse_device_name(name);
    }
    if (name.empty()) name = FALLBACK_FILE_NAME;
    const SplitName parts = split_name(name);
    name = fitted_name(parts.stem, {}, parts.extension, rules);
    if (name == before) break;
  }
  return name;
}

fs::path unique_destination(const fs::path& folder, std::string_view file_name) {
  if (file_name.find('\0') != std::string_view::npos) throw UserFacingError(MSG_NAME_HAS_NUL);
  const std::string safe = safe_file_name(file_name);
  const SplitName parts = split_name(safe);

  fs::path candidate = folder / utf8_path(safe);
  for (std::uint64_t counter = 2; counter <= MAX_NAME_COUNTER + 1; ++counter) {
    fs::path part = candidate;
    part += PART_SUFFIX;
    if (!entry_exists(candidate) && !entry_exists(part)) return candidate;
    const std::string suffix = " (" + decimal(counter) + ")";
    candidate =
        folder / utf8_path(fitted_name(parts.stem, suffix, parts.extension, HOST_NAME_RULES));
  }
  // A folder where every name is taken is not a folder to fill further: a path the system
  // reads other than it is written (an embedded NUL) would otherwise make the search endless.
  throw UserFacingError(MSG_NO_FREE_NAME);
}

std::optional<std::string> destination_name_matching(std::string_view file_name,
                                                     std::string_view name) {
  if (file_name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string safe = safe_file_name(file_name);
  if (name == safe) return safe;
  // The counter sits wherever fitted_name put it: before the extension, or at the very end.
  const SplitName parts = split_name(safe);
  for (std::size_t open = name.find(" ("); open != std::string_view::npos;
       open = name.find(" (", open + 1)) {
    const std::size_t close = name.find(')', open);
    if (close == std::string_view::npos) break;
    const std::string_view digits = name.substr(open + 2, close - open - 2);
    if (digits.empty() || digits.size() > 4 || digits.front() == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    std::uint64_t counter = 0;
    for (const char c : digits) counter = counter * 10 + static_cast<std::uint64_t>(c - '0');
    if (counter < 2 || counter > MAX_NAME_COUNTER) continue;
    std::string built =
        fitted_name(parts.stem, " (" + decimal(counter) + ")", parts.extension, HOST_NAME_RULES);
    if (built == name) return built;
  }
  return std::nullopt;
}

fs::path downloads_folder(const ServiceEnvironment& env) {
  if (env.home_dir.empty()) return user_downloads_dir();
  return downloads_dir_in(env.home_dir, env.home_dir / ".config");
}

}  // namespace lumikon
