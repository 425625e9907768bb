#include "flow/texts.hpp"
#include "ui/desktop/sleep_inhibitor_factory.hpp"

namespace lumikon {

// Windows and macOS have no bus to choose.
std::unique_ptr<SleepInhibitor> make_sleep_inhibitor(const std::string&) {
  return make_native_sleep_inhibitor(std::string(texts::SLEEP_WHO), std::string(texts::SLEEP_WHY));
}

}  // namespace lumikon
