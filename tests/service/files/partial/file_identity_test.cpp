// A file is known again by its identity, not its name: a partial file kept across runs is
// taken over, or removed, only while it is still the file that was created.
#include "service/files/partial/file_identity.hpp"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "service/files/partial/partial_file.hpp"
#include "support.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

TEST(FileIdentity, FollowsTheFileNotTheName) {
  Sandbox box;
  const fs::path a = box.root() / "a.part";
  const fs::path b = box.root() / "b.part";
  test::write_file(a, "first");
  test::write_file(b, "second");
  const std::string first = file_identity(a);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(file_identity(b), first);

  // Renamed, it is the same file; another renamed over it is not.
  fs::rename(a, box.root() / "moved.part");
  EXPECT_EQ(file_identity(box.root() / "moved.part"), first);
  fs::rename(b, box.root() / "moved.part");
  EXPECT_NE(file_identity(box.root() / "moved.part"), first);

  // Nothing that is not a regular file has one.
  EXPECT_EQ(file_identity(box.root() / "missing"), "");
  EXPECT_EQ(file_identity(box.root()), "");
}

TEST(FileIdentity, AnOpenPartialFileHasTheIdentityOfItsPath) {
  Sandbox box;
  const fs::path path = box.root() / "Setup.zip.part";
  auto file = PartialFile::create_new(path);
  ASSERT_TRUE(file);
  const std::string identity = file->identity();
  ASSERT_FALSE(identity.empty());
  file->write_at("0123456789", 10, 0);
  // Windows lets no one else open the file while it is written.
  file->sync_and_close();
  EXPECT_EQ(file_identity(path), identity);
  ASSERT_TRUE(file->move_to(box.root() / "Setup.zip"));
  EXPECT_EQ(file_identity(box.root() / "Setup.zip"), identity);
}

// A kept partial file opens only as the file it was; once open it is read back, written on,
// and deleted if it is never moved.
TEST(FileIdentity, AKeptPartialFileOpensOnlyAsTheFileItWas) {
  Sandbox box;
  const fs::path path = box.root() / "Setup.zip.part";
  const fs::path other = box.root() / "Other.zip.part";
  test::write_file(path, "0123456789");
  test::write_file(other, "other");
  const std::string identity = file_identity(path);

  EXPECT_FALSE(PartialFile::open_kept(path, file_identity(other)));
  EXPECT_FALSE(PartialFile::open_kept(path, ""));
  EXPECT_FALSE(PartialFile::open_kept(box.root() / "missing.part", identity));
  EXPECT_EQ(test::read_file(path), "0123456789");

  {
    auto kept = PartialFile::open_kept(path, identity);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 10u);
    std::string start(4, '\0');
    EXPECT_EQ(kept->read_at(start.data(), 4, 3), 4u);
    EXPECT_EQ(start, "3456");
    std::string tail(8, '\0');
    EXPECT_EQ(kept->read_at(tail.data(), 8, 6), 4u);  // the file ends first
    kept->write_at("ab", 2, 10);
    EXPECT_EQ(kept->size(), 12u);
  }
  EXPECT_FALSE(fs::exists(path));  // never moved, so removed
  EXPECT_EQ(test::read_file(other), "other");
}

// Two downloads that meet the same kept partial file at the same moment: one takes it over, the
// other is told it is in use and leaves it alone.
TEST(FileIdentity, OfTwoTakeoversAtOnceOneWins) {
  Sandbox box;
  const fs::path path = box.root() / "Setup.zip.part";
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    test::write_file(path, "0123456789");
    const std::string identity = file_identity(path);
    std::optional<PartialFile> got[2];
    bool in_use[2] = {false, false};
    std::atomic<int> ready = 0;
    const auto take = [&](int k) {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      if (auto kept = PartialFile::open_kept(path, identity, &in_use[k]))
        got[k].emplace(std::move(*kept));
    };
    std::thread first(take, 0);
    std::thread second(take, 1);
    first.join();
    second.join();
    ASSERT_NE(got[0].has_value(), got[1].has_value());
    EXPECT_TRUE(in_use[got[0] ? 1 : 0]);
    EXPECT_FALSE(in_use[got[0] ? 0 : 1]);
    EXPECT_EQ(fs::file_size(path), 10u);
  }
}

// A link has no identity of its own, and a kept partial file is never opened through one, even
// to the very file it names.
TEST(FileIdentity, ALinkIsNoFileOfOurs) {
  Sandbox box;
  const fs::path file = box.root() / "Setup.zip.part";
  const fs::path link = box.root() / "link.part";
  test::write_file(file, "bytes");
  if (const std::string why = test::make_symlink(file, link); !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(file_identity(link), "");
  EXPECT_FALSE(PartialFile::open_kept(link, file_identity(file)));
  EXPECT_EQ(test::read_file(file), "bytes");
  EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
}  // namespace lumikon
