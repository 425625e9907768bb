// Where the file goes: the Downloads folder, a fresh name, the partial file under it, the free
// space before the request, and the final move that never replaces an entry.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include "service/files/naming.hpp"
#include "support.hpp"
#include "worker_support.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;
using test::MiB;
using test::Outcome;
using test::Reply;
using test::run_worker;
using test::Sandbox;
using test::TestService;

class WhereTheFileGoes : public test::DownloadWorker {};

TEST_F(WhereTheFileGoes, PicksTheNextFreeNameAndTouchesNoExistingFile) {
  struct Case {
    const char* file_name;
    std::vector<const char*> existing;
    const char* saved_as;
  };
  const Case cases[] = {
      {"Setup.zip", {"Setup.zip"}, "Setup (2).zip"},
      {"Setup.zip", {"Setup.zip", "Setup (2).zip"}, "Setup (3).zip"},
      {"Setup.zip", {"Setup.zip.part"}, "Setup (2).zip"},
      {"../../Setup.zip", {}, "Setup.zip"},
      {"", {}, "ЛУМИКОН.zip"},
  };
  const std::string body = test::make_bytes(5000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    Sandbox box;
    fs::create_directories(box.root() / "Downloads");
    for (const char* name : c.existing) test::write_file(box.root() / "Downloads" / name, "mine");
    const Outcome out =
        run_worker(test::make_env(service.base_url(), box.root()), serve(body, c.file_name));
    ASSERT_TRUE(out.saved) << out.error.value_or("");
    EXPECT_EQ(*out.saved, box.root() / "Downloads" / test::utf8(c.saved_as));
    EXPECT_EQ(test::read_file(*out.saved), body);
    for (const char* name : c.existing)
      EXPECT_EQ(test::read_file(box.root() / "Downloads" / name), "mine") << name;
    EXPECT_EQ(test::entries(box.root() / "Downloads").size(), c.existing.size() + 1);
  }
}

TEST_F(WhereTheFileGoes, CreatesTheDownloadsFolderWithItsParents) {
  const std::string body = test::make_bytes(100);
  ServiceEnvironment e = test::make_env(service.base_url(), box.root() / "a" / "b" / "c");
  const Outcome out = run_worker(e, serve(body));
  ASSERT_TRUE(out.saved) << out.error.value_or("");
  EXPECT_EQ(*out.saved, box.root() / "a" / "b" / "c" / "Downloads" / "Setup.zip");
}

TEST_F(WhereTheFileGoes, AnEmptyHomeMeansTheUsersOwn) {
  if (HOST_NAME_RULES == NameRules::windows)
    GTEST_SKIP() << "Windows takes the Downloads known folder, not HOME: "
                    "DownloadsFolder.AMovedFolderReceivesTheDownload downloads there";
  const char* saved_home = std::getenv("HOME");
  const std::string previous = saved_home ? saved_home : "";
  test::set_env("HOME", (box.root() / "user").string());
  ServiceEnvironment e = env();
  e.home_dir.clear();
  const Outcome out = run_worker(e, serve("abc"));
  if (saved_home) {
    test::set_env("HOME", previous);
  } else {
    test::unset_env("HOME");
  }
  ASSERT_TRUE(out.saved) << out.error.value_or("");
  EXPECT_EQ(*out.saved, box.root() / "user" / "Downloads" / "Setup.zip");
}

TEST_F(WhereTheFileGoes, NeverWritesThroughANameTakenMeanwhile) {
  // The entries appear while the request is in flight, after the name was chosen.
  struct Case {
    const char* what;
    std::function<void(const fs::path& downloads)> meanwhile;
    const char* saved_as;
    bool needs_symlink = false;
  };
  const Case cases[] = {
      {"another download's partial file",
       [](const fs::path& dl) { test::write_file(dl / "Setup.zip.part", "other"); },
       "Setup (2).zip"},
      {"a dangling link as the partial file",
       [](const fs::path& dl) {
         ASSERT_EQ(test::make_symlink(dl.parent_path() / "outside.txt", dl / "Setup.zip.part"), "");
       },
       "Setup (2).zip", true},
      {"the user's own file under the final name",
       [](const fs::path& dl) { test::write_file(dl / "Setup.zip", "user"); }, "Setup (2).zip"},
  };
  const std::string body = test::make_bytes(1234567);
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    if (c.needs_symlink) {
      if (const std::string why = test::make_symlink(box.root() / "a", box.root() / "probe");
          !why.empty()) {
        skipped += std::string(c.what) + ": " + why + "; ";
        continue;
      }
    }
    const fs::path dl = box.root() / "Downloads";
    TestService s;
    s.route("POST", "/api/complete", Reply::json(200, "{}"));
    s.route("GET", "/files/setup", [&](const test::RecordedRequest&) {
      c.meanwhile(dl);
      return Reply::file(body);
    });
    const Outcome out = run_worker(test::make_env(s.base_url(), box.root()),
                                   descriptor(s.url("/files/setup"), body.size(), body));
    ASSERT_TRUE(out.saved) << out.error.value_or("");
    EXPECT_EQ(*out.saved, dl / c.saved_as);
    EXPECT_EQ(test::read_file(*out.saved), body);
    EXPECT_FALSE(fs::exists(box.root() / "outside.txt"));
    if (fs::exists(dl / "Setup.zip")) {
      EXPECT_EQ(test::read_file(dl / "Setup.zip"), "user");
    }
    if (fs::is_regular_file(fs::symlink_status(dl / "Setup.zip.part"))) {
      EXPECT_EQ(test::read_file(dl / "Setup.zip.part"), "other");
    }
    EXPECT_FALSE(fs::exists(dl / "Setup (2).zip.part"));
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(WhereTheFileGoes, DownloadsFolderThatCannotBeCreated) {
  fs::create_directories(home());
  test::write_file(downloads(), "a file where the folder should be");
  const Outcome out = run_worker(env(), serve("abc"));
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->rfind("Не удалось создать папку загрузок: ", 0), 0u) << *out.error;
  EXPECT_EQ(test::read_file(downloads()), "a file where the folder should be");
  EXPECT_TRUE(service.requests("/files/setup").empty());
}

// A final flush that fails means the bytes may not be on the disk: nothing may be kept under
// either name.

TEST_F(WhereTheFileGoes, TooLittleFreeSpaceFailsBeforeTheRequest) {
  const std::string body = test::make_bytes(2 * MiB + 1);
  struct Case {
    std::uintmax_t free;
    bool saved;
  };
  for (const Case& c : {Case{body.size() - 1, false}, Case{body.size(), true}}) {
    SCOPED_TRACE(c.free);
    Sandbox box;
    TestService s;
    s.route("POST", "/api/complete", Reply::json(200, "{}"));
    s.route("GET", "/files/setup", Reply::file(body));
    ServiceEnvironment e = test::make_env(s.base_url(), box.root());
    std::vector<fs::path> asked_for;
    e.hooks.free_space = [&](const fs::path& folder) {
      asked_for.push_back(folder);
      return c.free;
    };
    const Outcome out = run_worker(e, descriptor(s.url("/files/setup"), body.size(), body));
    EXPECT_EQ(asked_for, std::vector<fs::path>{box.root() / "Downloads"});
    if (c.saved) {
      ASSERT_TRUE(out.saved) << out.error.value_or("");
      EXPECT_TRUE(test::read_file(*out.saved) == body);
    } else {
      ASSERT_TRUE(out.error);
      EXPECT_EQ(*out.error, "Не удалось записать файл: на диске нет места");
      EXPECT_EQ(out.details,
                "free space: needed 2097153 bytes (2.0 МБ), free 2097152 bytes (2.0 МБ)");
      EXPECT_TRUE(s.requests("/files/setup").empty());
      EXPECT_TRUE(test::entries(box.root() / "Downloads").empty());
    }
  }
}

TEST_F(WhereTheFileGoes, AFullDiskFailsTheDownload) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a tmpfs mount and RLIMIT_FSIZE, which Windows has not";
#else
  struct Case {
    const char* what;
    std::function<std::string(const fs::path& downloads)> limit;  // returns a reason to skip, or ""
    std::function<void(const fs::path& downloads)> lift;
    const char* message;
  };
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const Case cases[] = {
      {"a full 2 MiB tmpfs",
       [](const fs::path& dl) -> std::string {
         fs::create_directories(dl);
#ifdef __linux__
         if (::mount("tmpfs", dl.c_str(), "tmpfs", 0, "size=2m") != 0)
           return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
         return "";
#else
         return "a small tmpfs of its own is mounted on Linux only";
#endif
       },
       [](const fs::path& dl) {
#ifdef __linux__
         ::umount2(dl.c_str(), MNT_DETACH);
#else
         (void)dl;
#endif
       },
       "Не удалось записать файл: на диске нет места"},
      {"a file-size limit of 1.5 MiB",
       [&](const fs::path&) -> std::string {
         rlimit small = saved;
         small.rlim_cur = MiB + MiB / 2;
         return setrlimit(RLIMIT_FSIZE, &small) == 0 ? "" : "cannot set RLIMIT_FSIZE";
       },
       [&](const fs::path&) { setrlimit(RLIMIT_FSIZE, &saved); },
       "Не удалось записать файл: файл слишком велик для этого диска"},
  };
  const std::string body = test::make_bytes(4 * MiB);
  std::string skipped;
  // With the size made sure of up front, the download stops before a block is written (on a
  // full disk, before the file is even requested); without, the checked writes meet it.
  for (const bool reserve : {true, false})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) +
                   (reserve ? ", space set aside up front" : ", writes meet it"));
      Sandbox box;
      TestService s;
      s.route("POST", "/api/complete", Reply::json(200, "{}"));
      s.route("GET", "/files/setup", Reply::file(body));
      const fs::path dl = box.root() / "Downloads";
      if (const std::string reason = c.limit(dl); !reason.empty()) {
        skipped += std::string(c.what) + ": " + reason + "; ";
        continue;
      }
      ServiceEnvironment e = test::make_env(s.base_url(), box.root());
      e.hooks.reserve_space = reserve;
      const Outcome out = run_worker(e, descriptor(s.url("/files/setup"), body.size(), body));
      const auto left = test::entries(dl);
      c.lift(dl);
      ASSERT_TRUE(out.error);
      EXPECT_EQ(*out.error, c.message);
      EXPECT_TRUE(left.empty()) << left.front();
      EXPECT_TRUE(s.requests("/api/complete").empty());
      if (reserve) {
        EXPECT_TRUE(out.progress.empty());
        // Too little free space is known before anything is requested.
        if (std::string(c.what).find("tmpfs") != std::string::npos) {
          EXPECT_TRUE(s.requests("/files/setup").empty());
        }
      } else
        EXPECT_LT(out.progress.size(), 4u);
    }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
#endif
}

}  // namespace
}  // namespace lumikon
