#pragma once

#include <string>

#include <gtest/gtest.h>

namespace lumikon::test {

// Names each case of a TEST_P after the `name` of its parameter, for the last argument of
// INSTANTIATE_TEST_SUITE_P.
struct ByName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return std::string(info.param.name);
  }
};
inline constexpr ByName by_name{};

}  // namespace lumikon::test
