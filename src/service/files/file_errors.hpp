#pragma once

#include <string>
#include <system_error>

#include "common/text_template.hpp"
#include "service/service_error.hpp"

namespace lumikon {

// The Russian message for a file-system failure: `failed` (a FAILED_ text) with its reason.
std::string file_error_message(const TextTemplate<"reason">& failed, std::error_code error);

// Throws UserFacingError with file_error_message.
[[noreturn]] void throw_file_error(const TextTemplate<"reason">& failed, std::error_code error);

}  // namespace lumikon
