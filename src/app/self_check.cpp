#include "app/self_check.hpp"

#include "config/config.hpp"

namespace lumikon {

bool self_test(std::string_view expected_platform) {
  const LoaderConfig config = load_config();
  // Exact and case-sensitive: unlike activation, no plain-http loopback exception here.
  if (config.API_URL.rfind("https://", 0) != 0) return false;
  if (!expected_platform.empty() && normalized_platform(config.FIXED_PLATFORM) != expected_platform)
    return false;
  return true;
}

bool has_self_test_switch(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && SELF_TEST_SWITCH == argv[i]) return true;
  }
  return false;
}

std::optional<int> self_test_exit_status(int argc, const char* const* argv) {
  if (!has_self_test_switch(argc, argv)) return std::nullopt;
  return self_test("windows") ? 0 : 1;
}

}  // namespace lumikon
