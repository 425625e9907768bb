#include "sandbox.hpp"

#include <chrono>
#include <random>
#include <system_error>
#include <thread>

namespace lumikon::test {

namespace fs = std::filesystem;

namespace {

// Windows (and Wine) may hold an ended program's image and output for a while, the longer the
// busier the machine.
constexpr std::chrono::seconds REMOVE_PATIENCE{30};
constexpr std::chrono::milliseconds REMOVE_PAUSE{50};

}  // namespace

Sandbox::Sandbox(const std::string& prefix) {
  std::random_device random;
  // A name already taken, by another test program running beside this one, is passed over.
  do {
    root_ = fs::temp_directory_path() /
            (prefix + std::to_string(random()) + "-" + std::to_string(random()));
  } while (!fs::create_directory(root_));
}

Sandbox& Sandbox::operator=(Sandbox&& other) noexcept {
  if (this != &other) {
    remove();
    root_ = std::exchange(other.root_, {});
  }
  return *this;
}

Sandbox::~Sandbox() { remove(); }

void Sandbox::remove() noexcept {
  if (root_.empty()) return;
  const auto deadline = std::chrono::steady_clock::now() + REMOVE_PATIENCE;
  for (;;) {
    std::error_code ec;
    fs::remove_all(root_, ec);
    if (!ec) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "cannot remove " << root_ << ": " << ec.message();
      break;
    }
    std::this_thread::sleep_for(REMOVE_PAUSE);
  }
  root_.clear();
}

}  // namespace lumikon::test
