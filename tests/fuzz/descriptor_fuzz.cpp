// Any bytes as an activation answer: reading the descriptor and naming its file either
// succeed with values that hold their promises or fail with a Russian message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "config/utf8.hpp"
#include "service/files/naming.hpp"
#include "service/protocol/descriptor.hpp"
#include "service/service_error.hpp"

namespace {

void check_name(const std::string& raw) {
  for (const auto rules : {lumikon::NameRules::posix, lumikon::NameRules::windows}) {
    const std::string name = lumikon::safe_file_name(raw, rules);
    if (name.empty() || !lumikon::is_valid_utf8(name) || name.size() > 4 * 255) std::abort();
    if (rules == lumikon::NameRules::posix && name.size() + 5 > 255) std::abort();
    if (name.find('/') != std::string::npos || name == "." || name == "..") std::abort();
    if (rules == lumikon::NameRules::windows &&
        (name.find_first_of("<>:\"|?*\\") != std::string::npos || name.back() == '.' ||
         name.back() == ' '))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') == std::string::npos) check_name(text);
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  try {
    const lumikon::FileDescriptor file = lumikon::read_file_descriptor(json);
    if (file.file_size > static_cast<std::uint64_t>(INT64_MAX)) std::abort();
    if (file.file_name.find('\0') != std::string::npos) std::abort();
    check_name(file.file_name);
  } catch (const lumikon::UserFacingError& e) {
    // Every refusal speaks Russian.
    if (std::string(e.what()).find('\xD0') == std::string::npos) std::abort();
  }
  return 0;
}
