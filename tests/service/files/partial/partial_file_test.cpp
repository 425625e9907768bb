#include "service/files/partial/partial_file.hpp"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

constexpr std::size_t BLOCK = PartialFile::DIRECT_ALIGNMENT;

// A buffer aligned as the download's ring blocks are, so that direct writes are taken.
struct AlignedBuffer {
  explicit AlignedBuffer(const std::string& bytes)
      : data(static_cast<char*>(::operator new (bytes.size() + 1, std::align_val_t{BLOCK}))),
        size(bytes.size()) {
    std::memcpy(data, bytes.data(), bytes.size());
  }
  ~AlignedBuffer() { ::operator delete (data, std::align_val_t{BLOCK}); }
  char* data;
  std::size_t size;
};

TEST(PartialFile, IsCreatedOnlyWhereNothingIsYet) {
  Sandbox box;
  const fs::path path = box.root() / "Setup.zip.part";
  auto first = PartialFile::create_new(path);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_FALSE(PartialFile::create_new(path).has_value()) << "a second create of the same name";

  test::write_file(box.root() / "mine.part", "mine");
  EXPECT_FALSE(PartialFile::create_new(box.root() / "mine.part").has_value());
  EXPECT_EQ(test::read_file(box.root() / "mine.part"), "mine");
  fs::create_directory(box.root() / "folder.part");
  EXPECT_FALSE(PartialFile::create_new(box.root() / "folder.part").has_value());
}

TEST(PartialFile, WritesAtOffsetsInAnyOrderAndFlushes) {
  // Whole aligned blocks (the direct path where the file system has one), out of order, and
  // an unaligned tail through the cache, as the download's two writers leave them.
  const std::string bytes = test::make_bytes(3 * BLOCK + 1234, 5);
  Sandbox box;
  const fs::path path = box.root() / "out.part";
  auto file = PartialFile::create_new(path);
  ASSERT_TRUE(file.has_value());
  file->reserve(bytes.size());
  const AlignedBuffer block2(bytes.substr(2 * BLOCK, BLOCK));
  const AlignedBuffer block0(bytes.substr(0, BLOCK));
  const AlignedBuffer block1(bytes.substr(BLOCK, BLOCK));
  file->write_at(block2.data, block2.size, 2 * BLOCK);
  file->write_at(block0.data, block0.size, 0);
  std::thread other([&] { file->write_at(block1.data, block1.size, BLOCK); });
  other.join();
  const std::string tail = bytes.substr(3 * BLOCK);
  file->write_at(tail.data(), tail.size(), 3 * BLOCK);
  file->start_writeback(0, bytes.size());
  file->sync_and_close();
  EXPECT_EQ(test::read_file(path), bytes);
}

TEST(PartialFile, MovesOnlyToAFreeName) {
  Sandbox box;
  const fs::path part = box.root() / "Setup.zip.part";
  auto file = PartialFile::create_new(part);
  ASSERT_TRUE(file.has_value());
  file->write_at("new", 3, 0);
  file->sync_and_close();

  test::write_file(box.root() / "Setup.zip", "user");
  EXPECT_FALSE(file->move_to(box.root() / "Setup.zip"));
  EXPECT_EQ(test::read_file(box.root() / "Setup.zip"), "user") << "never replaced";
  EXPECT_EQ(test::read_file(part), "new");

  ASSERT_TRUE(file->move_to(box.root() / "Setup (2).zip"));
  EXPECT_EQ(test::read_file(box.root() / "Setup (2).zip"), "new");
  EXPECT_FALSE(fs::exists(part));
  file.reset();  // owns nothing now: the saved file stays
  EXPECT_EQ(test::entries(box.root()), (std::vector<std::string>{"Setup (2).zip", "Setup.zip"}));
}

TEST(PartialFile, AFileNeverMovedIsDeleted) {
  Sandbox box;
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "still open");
    {
      auto file = PartialFile::create_new(box.root() / "gone.part");
      ASSERT_TRUE(file.has_value());
      file->write_at("abc", 3, 0);
      if (closed) file->sync_and_close();
    }
    EXPECT_TRUE(test::entries(box.root()).empty());
  }
}

// Downloads folder and name together past 260 characters, the old limit of Windows paths.
TEST(PartialFile, WorksPastTheOldPathLimit) {
  Sandbox box;
  fs::path folder = box.root();
  for (const char part : {'x', 'y'}) folder /= std::string(100, part);
  fs::create_directories(folder);
  const fs::path part = folder / (std::string(120, 'a') + ".zip.part");
  const fs::path target = folder / (std::string(120, 'a') + ".zip");
  ASSERT_GT(part.wstring().size(), 260u);
  auto file = PartialFile::create_new(part);
  ASSERT_TRUE(file.has_value());
  EXPECT_FALSE(PartialFile::create_new(part).has_value());
  file->write_at("long", 4, 0);
  file->sync_and_close();
  ASSERT_TRUE(file->move_to(target));
  EXPECT_EQ(test::read_file(target), "long");
  EXPECT_FALSE(fs::exists(part));
}

}  // namespace
}  // namespace lumikon
