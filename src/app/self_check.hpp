#pragma once

#include <optional>
#include <string_view>

namespace lumikon {

inline constexpr std::string_view SELF_TEST_SWITCH = "--self-test-windows";

// True when the loaded configuration reaches its service over https and, unless
// `expected_platform` is empty, is fixed to that platform.
bool self_test(std::string_view expected_platform = {});

// True when any argument after the program name equals the switch exactly.
bool has_self_test_switch(int argc, const char* const* argv);

// What main returns first: with the switch, 0 when self_test("windows") passes and 1 when
// not; without it nothing, and the program starts as usual.
std::optional<int> self_test_exit_status(int argc, const char* const* argv);

}  // namespace lumikon
