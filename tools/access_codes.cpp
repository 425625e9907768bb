/*
 * Turns JSON text into a checked table from access code to platform and file. The loader reads a
 * whole file into memory and hands the text to the parser, which checks entries one by one and
 * throws at the first bad one, so a caller gets either a complete table or an exception. Paths are
 * judged by their text alone; whether the file exists is not looked at here.
 */
#include "access_codes.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace lumikon::demo {

namespace fs = std::filesystem;

namespace {

// Only names below the served folder: no absolute path, no drive, no "..".
bool is_contained_relative(const fs::path& file) {
  // The root name and root directory are tested separately because Windows treats "C:setup.zip" as
  // having a drive but no root directory.
  if (file.empty() || file.has_root_name() || file.has_root_directory()) return false;
  for (const auto& part : file) {
    if (part == "..") return false;
  }
  // A path ending in a separator, such as "builds/", has no filename and is refused.
  return file.has_filename();
}

}  // namespace

AccessCodes parse_access_codes(std::string_view json_text) {
  // With exceptions off, malformed text yields a discarded value, so the check below covers both
  // bad syntax and a wrong top-level type.
  const auto document = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object())
    throw std::runtime_error("the codes file must hold one JSON object: {\"CODE\": {...}, ...}");
  AccessCodes codes;
  for (const auto& [code, entry] : document.items()) {
    if (code.empty()) throw std::runtime_error("an access code is empty");
    const auto where = " (code \"" + code + "\")";
    if (!entry.is_object())
      throw std::runtime_error("each code needs {\"platform\", \"file\"}" + where);
    const auto platform = entry.find("platform");
    if (platform == entry.end() || !platform->is_string() ||
        (*platform != "windows" && *platform != "mac"))
      throw std::runtime_error("\"platform\" must be \"windows\" or \"mac\"" + where);
    const auto file = entry.find("file");
    if (file == entry.end() || !file->is_string())
      throw std::runtime_error("\"file\" must be a text" + where);
    const auto& name = file->get_ref<const std::string&>();
    // JSON strings are UTF-8. Going through u8string makes the path decode them as such instead of
    // using the platform's narrow encoding, which matters for non-ASCII names on Windows.
    const fs::path path(std::u8string(name.begin(), name.end()));
    if (!is_contained_relative(path))
      throw std::runtime_error("\"file\" must be a relative path inside the served folder" + where);
    // Normalising is textual: "a/./b.zip" is stored as "a/b.zip".
    codes.emplace(code, AccessCode{platform->get<std::string>(), path.lexically_normal()});
  }
  return codes;
}

AccessCodes load_access_codes(const fs::path& codes_file) {
  std::ifstream in(codes_file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the codes file " + codes_file.string());
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return parse_access_codes(text.str());
  } catch (const std::exception& e) {
    // Rethrown with the path in front, since the parser knows only the text.
    throw std::runtime_error(codes_file.string() + ": " + e.what());
  }
}

}  // namespace lumikon::demo
