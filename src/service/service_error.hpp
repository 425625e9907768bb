#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace lumikon {

// A failure meant for the user: what() is the Russian message to show as it stands;
// details() is what the library or the system said, for the dialog's details and support.
// Details never carry the access code or the session token.
class UserFacingError : public std::runtime_error {
 public:
  // The message as it is stored (a text of messages.hpp) or as a template filled it.
  explicit UserFacingError(std::string_view message, std::string details = {})
      : std::runtime_error(std::string(message)), details_(std::move(details)) {}
  const std::string& details() const { return details_; }

 private:
  std::string details_;
};

}  // namespace lumikon
