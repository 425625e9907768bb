#include "service/files/file_errors.hpp"

#include <cerrno>

#include "common/decimal.hpp"
#include "service/messages.hpp"

namespace lumikon {

std::string file_error_message(std::string_view action, std::error_code error) {
  std::string reason;
  if (error == std::errc::no_space_on_device) {
    reason = REASON_NO_SPACE;
#ifdef EDQUOT
  } else if (error.category() == std::generic_category() && error.value() == EDQUOT) {
    reason = REASON_NO_SPACE;
#endif
  } else if (error == std::errc::file_too_large) {
    reason = REASON_TOO_LARGE;
  } else if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
#ifdef __APPLE__
    reason = REASON_NO_ACCESS_MAC;
#else
    reason = REASON_NO_ACCESS;
#endif
  } else if (error == std::errc::read_only_file_system) {
    reason = REASON_READ_ONLY;
  } else if (error == std::errc::filename_too_long) {
    reason = REASON_NAME_TOO_LONG;
  } else if (error == std::errc::not_a_directory || error == std::errc::file_exists) {
    reason = REASON_FILE_IN_THE_WAY;
  } else if (error == std::errc::io_error) {
    reason = REASON_IO;
  } else {
    reason = std::string(REASON_SYSTEM) + decimal(error.value());
  }
  return std::string(action) + ": " + reason;
}

void throw_file_error(std::string_view action, std::error_code error) {
  throw UserFacingError(file_error_message(action, error));
}

}  // namespace lumikon
