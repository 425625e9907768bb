#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace lumikon::test {

// A fresh folder of its own under the system's temporary folder, removed with all it holds
// when it goes. A folder that cannot be removed fails the test that made it.
class Sandbox {
 public:
  explicit Sandbox(const std::string& prefix = "lumikon-test-");
  ~Sandbox();
  // Moved, the folder goes with its new owner.
  Sandbox(Sandbox&& other) noexcept : root_(std::exchange(other.root_, {})) {}
  Sandbox& operator=(Sandbox&& other) noexcept;
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  void remove() noexcept;

  std::filesystem::path root_;
};

// A test with a sandbox of its own for the whole test: made before SetUp, removed after
// TearDown. `Base` is ::testing::Test or a TestWithParam.
template <typename Base = ::testing::Test>
class SandboxedTest : public Base {
 protected:
  const std::filesystem::path& root() const { return sandbox_.root(); }

 private:
  Sandbox sandbox_;
};

}  // namespace lumikon::test
