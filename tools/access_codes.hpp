#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace lumikon::demo {

// One access code of the stand-in service: the version it unlocks and the file it hands out.
struct AccessCode {
  std::string platform;        // "windows" or "mac"
  std::filesystem::path file;  // relative to the served folder
};

using AccessCodes = std::map<std::string, AccessCode, std::less<>>;

// Reads {"CODE": {"platform": "windows", "file": "Setup.zip"}, ...}. A file must be a plain
// relative path inside the served folder. Throws std::runtime_error naming the problem: a
// demo with a broken codes file should refuse to start rather than answer nonsense.
AccessCodes parse_access_codes(std::string_view json_text);
AccessCodes load_access_codes(const std::filesystem::path& codes_file);

}  // namespace lumikon::demo
