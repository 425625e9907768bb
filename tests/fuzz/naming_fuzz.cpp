// Any bytes as a file_name from the service: under either system's rules the safe name is
// well-formed, never empty, fits with ".part", holds nothing the system refuses or hides, is
// no Windows device name, and is its own safe name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/utf8.hpp"
#include "service/files/naming.hpp"

namespace {

using lumikon::NameRules;

// Checked here on its own terms, not by the product's functions.
bool is_device_name(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  const std::string lower = lumikon::ascii_lower(base);
  for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
    if (lower == device) return true;
  if (lower.size() < 4 || (lower.rfind("com", 0) != 0 && lower.rfind("lpt", 0) != 0)) return false;
  const std::string tail = lower.substr(3);
  return (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') || tail == "\u00B9" ||
         tail == "\u00B2" || tail == "\u00B3";
}

void check(std::string_view input, NameRules rules) {
  const std::string name = lumikon::safe_file_name(input, rules);
  if (name.empty() || !lumikon::is_valid_utf8(name)) std::abort();
  std::size_t units = 0;
  for (std::size_t at = 0; at < name.size();) {
    const auto d = lumikon::decode_utf8_at(name, at);
    const char32_t cp = d->cp;
    if (cp == '/' || cp < 0x20 || lumikon::is_hidden_control(cp)) std::abort();
    if (rules == NameRules::windows &&
        std::u32string_view(U"<>:\"|?*\\").find(cp) != std::u32string_view::npos)
      std::abort();
    units += rules == NameRules::posix ? d->length : (cp >= 0x10000 ? 2 : 1);
    at += d->length;
  }
  if (units + lumikon::PART_SUFFIX.size() > lumikon::MAX_NAME_UNITS) std::abort();
  if (name == "." || name == "..") std::abort();
  if (rules == NameRules::windows &&
      (name.back() == '.' || name.back() == ' ' || is_device_name(name)))
    std::abort();
  if (lumikon::safe_file_name(name, rules) != name) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string_view::npos) return 0;  // refused before naming
  check(text, NameRules::posix);
  check(text, NameRules::windows);
  return 0;
}
