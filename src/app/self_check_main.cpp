#include "app/self_check.hpp"

// Exit status of a start without the switch: this build has no window to open.
constexpr int NO_WINDOW_STATUS = 2;

int main(int argc, char** argv) {
  if (const auto status = lumikon::self_test_exit_status(argc, argv)) return *status;
  return NO_WINDOW_STATUS;
}
