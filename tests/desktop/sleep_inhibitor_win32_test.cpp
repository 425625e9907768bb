// The execution state that the inhibitor leaves on its thread after each sequence of calls.
#include <ostream>
#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "case_names.hpp"
#include "desktop/sleep_inhibitor.hpp"

namespace lumikon {
namespace {

// Without ES_CONTINUOUS the call changes no lasting state (it only resets the idle timer) and
// returns the state in force, so it reads the state without disturbing it.
EXECUTION_STATE current_state() { return SetThreadExecutionState(ES_SYSTEM_REQUIRED); }

struct StateCase {
  const char* name;
  const char* steps;  // h: hold, r: release, d: destroy the inhibitor
  EXECUTION_STATE expected;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

constexpr EXECUTION_STATE AWAKE = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
// What another part of the process may have asked for before; a release that holds nothing
// must leave it alone.
constexpr EXECUTION_STATE BEFORE = ES_CONTINUOUS | ES_DISPLAY_REQUIRED;

class ExecutionState : public ::testing::TestWithParam<StateCase> {};

TEST_P(ExecutionState, HeldUntilReleasedOnce) {
  const StateCase& c = GetParam();
  ASSERT_NE(SetThreadExecutionState(BEFORE), 0u);
  ASSERT_EQ(current_state(), BEFORE);
  auto inhibitor = make_native_sleep_inhibitor("who", "why");
  for (const char* step = c.steps; *step != '\0'; ++step) {
    if (*step == 'h') inhibitor->hold();
    if (*step == 'r') inhibitor->release();
    if (*step == 'd') inhibitor.reset();
  }
  EXPECT_EQ(current_state(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExecutionState,
    ::testing::Values(StateCase{"held", "h", AWAKE}, StateCase{"released", "hr", ES_CONTINUOUS},
                      StateCase{"held_twice_released_once", "hhr", ES_CONTINUOUS},
                      StateCase{"held_again_after_release", "hrh", AWAKE},
                      StateCase{"destroyed_while_held", "hd", ES_CONTINUOUS},
                      StateCase{"release_without_hold", "r", BEFORE},
                      StateCase{"destroyed_without_hold", "d", BEFORE}),
    test::by_name);

}  // namespace
}  // namespace lumikon
