// The final move on Windows, where antivirus and the indexer open a fresh file for a moment
// without letting it be renamed: the move waits for them, but not for ever.
#include "service/files/partial/partial_file.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include <windows.h>

#include <gtest/gtest.h>

#include "common/unique_handle.hpp"
#include "service/service_error.hpp"
#include "support.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Sandbox;

// Opens `path` as a scanner does: reading, and refusing to share it for a rename.
HANDLE hold(const fs::path& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

PartialFile closed_file(const fs::path& path) {
  auto file = PartialFile::create_new(path);
  EXPECT_TRUE(file.has_value());
  file->write_at("data", 4, 0);
  file->sync_and_close();
  return std::move(*file);
}

TEST(PartialFileMove, WaitsForAScannerThatLetsGo) {
  Sandbox box;
  const fs::path part = box.root() / "Setup.zip.part";
  PartialFile file = closed_file(part);
  HANDLE scanner = hold(part);
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  std::thread let_go([scanner] {
    std::this_thread::sleep_for(300ms);
    CloseHandle(scanner);
  });
  const auto started = std::chrono::steady_clock::now();
  const bool moved = file.move_to(box.root() / "Setup.zip");
  const auto waited = std::chrono::steady_clock::now() - started;
  let_go.join();
  ASSERT_TRUE(moved);
  EXPECT_GE(waited, 250ms) << "the first refusal was not waited out";
  EXPECT_EQ(test::read_file(box.root() / "Setup.zip"), "data");
  EXPECT_FALSE(fs::exists(part));
}

TEST(PartialFileMove, GivesUpOnAFileHeldForGood) {
  Sandbox box;
  const fs::path part = box.root() / "Setup.zip.part";
  PartialFile file = closed_file(part);
  WinHandle scanner(hold(part));
  ASSERT_NE(scanner.get(), INVALID_HANDLE_VALUE);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(file.move_to(box.root() / "Setup.zip"), UserFacingError);
  const auto waited = std::chrono::steady_clock::now() - started;
  scanner.reset();
  // Ten attempts, 50 ms longer apart each time: 2.25 s in all, then the failure.
  EXPECT_GE(waited, 2s);
  EXPECT_LT(waited, 10s);
  EXPECT_FALSE(fs::exists(box.root() / "Setup.zip"));
}

}  // namespace
}  // namespace lumikon
