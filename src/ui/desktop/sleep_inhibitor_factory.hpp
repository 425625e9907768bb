#pragma once

#include <memory>
#include <string>

#include "desktop/sleep_inhibitor.hpp"

namespace lumikon {

// The window's request on this system, with the texts the system shows of it: the login
// manager on Linux (login_sleep_inhibitor.cpp), the system's own call elsewhere
// (sleep_inhibitor_native.cpp). `bus_address` is for Linux only: the D-Bus where the login
// manager is asked, the system bus when empty.
std::unique_ptr<SleepInhibitor> make_sleep_inhibitor(const std::string& bus_address);

}  // namespace lumikon
