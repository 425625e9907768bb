// Marking a saved file as downloaded: the origin it records, and on Linux the attribute.
#include "service/files/download_mark.hpp"

#include <string>

#include <gtest/gtest.h>

#include "worker_support.hpp"

#ifdef __linux__
#include <sys/xattr.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <vector>

#include "attribute_calls.hpp"
#include "service/support_log/support_log.hpp"
#endif

namespace lumikon {
namespace {

using test::DownloadWorker;
using test::Outcome;
using test::run_worker;

TEST(DownloadOrigin, KeepsSchemeHostAndPortOnly) {
  struct Row {
    const char* url;
    const char* origin;
  };
  const Row table[] = {
      {"https://files.example/get/Setup.zip?ticket=SECRET", "https://files.example/"},
      {"https://files.example:8443/a/b?t=1#frag", "https://files.example:8443/"},
      {"http://127.0.0.1:5000/files/setup", "http://127.0.0.1:5000/"},
      {"https://user:pass@files.example/x", "https://files.example/"},
      {"https://[::1]:9443/x?y", "https://[::1]:9443/"},
      {"HTTPS://Files.Example/TICKET", "https://Files.Example/"},
      {"https://files.example/;ticket=SECRET", "https://files.example/"},
      {"not a url", ""},
      {"", ""},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.url);
    const std::string origin = download_origin(row.url);
    EXPECT_EQ(origin, row.origin);
    EXPECT_EQ(origin.find("SECRET"), std::string::npos);
  }
}

#ifdef __linux__
// True when `folder`'s file system keeps user attributes.
bool keeps_user_attributes(const std::filesystem::path& folder) {
  const std::filesystem::path probe = folder / "probe";
  test::write_file(probe, "x");
  const bool kept = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0 || errno != ENOTSUP;
  std::filesystem::remove(probe);
  return kept;
}

// The attribute holds the origin, never the path or the query that carry the ticket.
TEST_F(DownloadWorker, RecordsTheOriginInTheFilesAttribute) {
  std::filesystem::create_directories(downloads());
  if (!keeps_user_attributes(downloads()))
    GTEST_SKIP() << "the test folder's file system keeps no user attributes";
  const std::string body = test::make_bytes(3000);
  service.route("GET", "/files/setup", test::Reply::file(body));
  const Outcome out =
      run_worker(env(), descriptor(service.url("/files/setup?ticket=SECRET"), body.size(), body));
  ASSERT_TRUE(out.saved) << out.error.value_or("");
  char value[512] = {};
  const ssize_t size =
      ::getxattr(out.saved->c_str(), "user.xdg.origin.url", value, sizeof value - 1);
  ASSERT_GT(size, 0) << errno;
  EXPECT_EQ(std::string(value, static_cast<std::size_t>(size)), service.url("/"));
  EXPECT_EQ(service.requests("/api/complete").size(), 1u);
}

// A file system without user attributes (or a file that cannot take them) saves the file
// unmarked; the download still completes and is reported.
TEST_F(DownloadWorker, AFileThatTakesNoAttributeIsNoFailure) {
  std::filesystem::create_directories(downloads());
  const std::filesystem::path file = downloads() / "plain.bin";
  test::write_file(file, "x");
  // A name in a folder that does not exist stands for any file system's refusal.
  EXPECT_NO_THROW(mark_as_downloaded(env(), downloads() / "missing" / "x.bin", "http://a/"));
  EXPECT_NO_THROW(mark_as_downloaded(env(), file, ""));
  char value[8];
  EXPECT_LT(::getxattr(file.c_str(), "user.xdg.origin.url", value, sizeof value), 0)
      << "no origin, no attribute";
}

// Whether `file` itself, not what a link there points to, holds the origin.
bool holds_origin(const std::filesystem::path& file) {
  char value[512];
  return ::lgetxattr(file.c_str(), "user.xdg.origin.url", value, sizeof value) >= 0;
}

// The support log's lines about the mark, without their time stamps.
std::vector<std::string> mark_lines(const ServiceEnvironment& env) {
  std::vector<std::string> lines;
  std::istringstream in(test::read_file(support_log_file(env)));
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(" download mark: ");
    if (at != std::string::npos) lines.push_back(line.substr(at + 1));
  }
  return lines;
}

// The mark goes on the saved file alone, never through a link put under its name after the
// move; a file system that keeps no user attributes saves the file unmarked, which is no
// failure to log. Only a real failure to mark is logged.
TEST_F(DownloadWorker, TheMarkReachesNoOtherFileAndLogsOnlyAFailure) {
  struct Case {
    const char* what;
    bool user_attributes;  // false: the file system keeps none
    bool link_after_move;  // the saved file moves aside, a link to it takes its name
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"a link put under the final name after the move",
       true,
       true,
       {"download mark: user.xdg.origin.url: Operation not permitted"}},
      {"a file system without user attributes", false, false, {}},
  };
  const std::string body = test::make_bytes(3000);
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox fresh;
    std::swap(box, fresh);
    std::filesystem::create_directories(downloads());
    if (c.user_attributes && !keeps_user_attributes(downloads())) {
      skipped += std::string(c.what) + ": the test folder's file system keeps no user attributes; ";
      continue;
    }
    ServiceEnvironment e = env();
    const std::filesystem::path saved = downloads() / "Setup.zip";
    const std::filesystem::path aside = downloads() / "aside.bin";
    e.hooks.observe_file = [&](FileStep step) {
      if (step != FileStep::moved || !c.link_after_move) return;
      std::filesystem::rename(saved, aside);
      std::filesystem::create_symlink(aside, saved);
    };
    std::optional<test::NoUserAttributes> none;
    if (!c.user_attributes) none.emplace();
    const Outcome out = run_worker(e, serve(body));
    ASSERT_TRUE(out.saved) << out.error.value_or("");
    for (const auto& entry : std::filesystem::directory_iterator(downloads()))
      EXPECT_FALSE(holds_origin(entry.path())) << entry.path();
    EXPECT_EQ(test::read_file(saved), body);
    EXPECT_EQ(mark_lines(e), c.logged);
    if (none) {
      EXPECT_GT(none->refused(), 0u) << "the mark was never tried";
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}
#endif

}  // namespace
}  // namespace lumikon
