#pragma once

#include <stdexcept>

namespace lumikon {

// A failure meant for the user: what() is the Russian message to show as it stands.
class UserFacingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace lumikon
