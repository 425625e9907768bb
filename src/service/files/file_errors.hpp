#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "service/service_error.hpp"

namespace lumikon {

// "<action>: <reason>" in Russian for a file-system failure.
std::string file_error_message(std::string_view action, std::error_code error);

// Throws UserFacingError with file_error_message.
[[noreturn]] void throw_file_error(std::string_view action, std::error_code error);

}  // namespace lumikon
