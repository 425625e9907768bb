#include "service/files/file_errors.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "service/messages.hpp"

namespace lumikon {
namespace {

#ifdef __APPLE__
// A refused Downloads folder says where the customer allows it again.
constexpr std::string_view NO_ACCESS = REASON_NO_ACCESS_MAC;
#else
constexpr std::string_view NO_ACCESS = REASON_NO_ACCESS;
#endif

TEST(FileErrors, NamesTheReasonAfterTheAction) {
  struct Case {
    std::error_code error;
    std::string reason;
  };
  const Case cases[] = {
      {std::make_error_code(std::errc::no_space_on_device), std::string(REASON_NO_SPACE)},
      {std::make_error_code(std::errc::permission_denied), std::string(NO_ACCESS)},
      // What macOS answers once the customer has said no to the Downloads folder.
      {std::make_error_code(std::errc::operation_not_permitted), std::string(NO_ACCESS)},
      {std::make_error_code(std::errc::read_only_file_system), std::string(REASON_READ_ONLY)},
      {std::make_error_code(std::errc::not_a_directory), std::string(REASON_FILE_IN_THE_WAY)},
      {std::error_code(4242, std::generic_category()), std::string(REASON_SYSTEM) + "4242"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_error_message(ACTION_CREATE_FILE, c.error),
              std::string(ACTION_CREATE_FILE) + ": " + c.reason)
        << c.error.message();
}

}  // namespace
}  // namespace lumikon
