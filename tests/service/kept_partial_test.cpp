// A partial file left by a closed window, a crash or a power cut is continued by the next
// download of the same file; anything that cannot be trusted starts from zero, and nothing
// that is not ours is touched.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "file_server.hpp"
#include "service/file_identity.hpp"
#include "service/kept_partials.hpp"
#include "service/messages.hpp"
#include "service/progress_text.hpp"
#include "support.hpp"
#include "worker_support.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::FileServer;
using test::MiB;
using test::Outcome;
using test::Reply;
using test::run_worker;
using test::Sandbox;
using test::TestService;

const std::string V1 = "\"v1\"";

class KeptPartial : public ::testing::Test {
 protected:
  KeptPartial() { service.route("POST", "/api/complete", Reply::json(200, "{}")); }

  ServiceEnvironment env() const { return test::make_env(service.base_url(), box.root()); }
  fs::path downloads() const { return box.root() / "Downloads"; }
  fs::path part() const { return downloads() / "Setup.zip.part"; }
  fs::path records() const { return kept_partials_folder(env()); }

  static nlohmann::json descriptor(const std::string& url, const std::string& body,
                                   bool with_digest = true) {
    nlohmann::json d = {{"download_url", url},
                        {"file_name", "Setup.zip"},
                        {"file_size", body.size()},
                        {"session_token", test::SESSION_TOKEN}};
    if (with_digest) d["sha256"] = test::sha256_hex(body);
    return d;
  }

  // What a download of `body` ended after `flushed` bytes leaves behind: the partial file
  // holding `on_disk`, and the record that names it.
  PartialRecord keep(const std::string& body, const std::string& on_disk, std::uint64_t flushed,
                     bool with_digest = true, std::string validator = V1) const {
    fs::create_directories(downloads());
    test::write_file(part(), on_disk);
    PartialRecord r;
    r.partial = part();
    r.identity = file_identity(part());
    r.file_name = "Setup.zip";
    r.file_size = body.size();
    r.sha256 = with_digest ? test::sha256_hex(body) : "";
    r.validator = std::move(validator);
    r.validator_is_etag = true;
    r.flushed = flushed;
    r.flushed_sha256 = test::sha256_hex(on_disk.substr(0, flushed));
    EXPECT_FALSE(r.identity.empty());
    EXPECT_TRUE(save_record_file(records(), r));
    return r;
  }

  std::string first_range(const FileServer& files) const {
    const auto heads = files.heads();
    if (heads.empty()) return "(no request)";
    const std::string head = heads.front() + "\r\n";
    const std::size_t at = head.find("\r\nRange: ");
    return at == std::string::npos ? "" : head.substr(at + 9, head.find("\r\n", at + 2) - at - 9);
  }

  Sandbox box;
  TestService service;
};

TEST_F(KeptPartial, IsContinuedUnderItsOwnName) {
  const std::string body = test::make_bytes(5 * MiB + 321);
  const std::string other = test::make_bytes(5 * MiB + 321, 9);
  struct Case {
    const char* what;
    std::string on_disk;
    std::uint64_t flushed;
    bool with_digest;
    Answer answer;
    std::string range;  // of the first request
    bool saved_is_other = false;
  };
  const Case cases[] = {
      {"3 MiB on the disk and a little more written",
       body.substr(0, 3 * MiB + 1000),
       3 * MiB,
       true,
       {.etag = V1},
       "bytes=3145728-"},
      {"set aside to its full size, 2 MiB of it flushed",
       body.substr(0, 2 * MiB) + std::string(body.size() - 2 * MiB, '\0'),
       2 * MiB,
       true,
       {.etag = V1},
       "bytes=2097152-"},
      {"every byte on the disk: nothing is asked for",
       body,
       body.size(),
       true,
       {.etag = V1},
       "(no request)"},
      {"nothing flushed yet: the file is used from its start",
       body.substr(0, 500000),
       0,
       true,
       {.etag = V1},
       ""},
      {"no digest from the service: the validator answers for the bytes",
       body.substr(0, 3 * MiB),
       3 * MiB,
       false,
       {.etag = V1},
       "bytes=3145728-"},
      {"no digest, and the file changed on the server since: the whole new one",
       body.substr(0, 3 * MiB),
       3 * MiB,
       false,
       {.body = other, .etag = "\"v2\""},
       "bytes=3145728-",
       true},
      // Only the server can confirm the version: the last byte is asked for with If-Range.
      {"no digest and every byte on the disk: the last byte is asked for",
       body,
       body.size(),
       false,
       {.etag = V1},
       "bytes=" + std::to_string(body.size() - 1) + "-"},
      {"no digest, every byte on the disk, and the file changed on the server since",
       body,
       body.size(),
       false,
       {.body = other, .etag = "\"v2\""},
       "bytes=" + std::to_string(body.size() - 1) + "-",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    std::swap(box, fresh);
    keep(body, c.on_disk, c.flushed, c.with_digest);
    FileServer files(body, {c.answer});
    const Outcome out = run_worker(env(), descriptor(files.url(), body, c.with_digest));
    ASSERT_TRUE(out.saved) << out.error.value_or("");
    EXPECT_EQ(*out.saved, downloads() / "Setup.zip");
    EXPECT_TRUE(test::read_file(*out.saved) == (c.saved_is_other ? other : body));
    EXPECT_EQ(test::entries(downloads()), std::vector<std::string>{"Setup.zip"});
    EXPECT_TRUE(test::entries(records()).empty());
    EXPECT_EQ(first_range(files), c.range);
    if (c.range.rfind("bytes=", 0) == 0) {
      ASSERT_FALSE(files.heads().empty());
      EXPECT_NE(files.heads().front().find("\r\nIf-Range: " + V1), std::string::npos);
      // The bar starts where the kept bytes used end.
      ASSERT_FALSE(out.progress.empty());
      EXPECT_DOUBLE_EQ(out.progress.front().value,
                       transfer_progress(std::stoull(c.range.substr(6)), body.size()).value);
    }
  }
  EXPECT_EQ(service.requests("/api/complete").size(), std::size(cases));
}

// A record whose partial file is gone, shorter, changed, another file or a link: the download
// starts from zero, and a file that is no longer ours stays as it is.
TEST_F(KeptPartial, WhatCannotBeTrustedStartsFromZero) {
  const std::string body = test::make_bytes(4 * MiB + 11);
  struct Case {
    const char* what;
    std::function<std::string(const fs::path& part)> change;  // a reason to skip, or ""
    const char* saved_as;
    std::optional<std::string> part_left;  // what the partial's name holds afterwards
  };
  const Case cases[] = {
      {"a byte of the kept prefix changed",
       [](const fs::path& p) {
         std::string bytes = test::read_file(p);
         bytes[MiB + 7] = static_cast<char>(bytes[MiB + 7] ^ 1);
         std::fstream(p, std::ios::binary | std::ios::in | std::ios::out) << bytes;
         return std::string();
       },
       "Setup.zip", std::nullopt},
      {"shorter than recorded",
       [](const fs::path& p) {
         fs::resize_file(p, MiB);
         return std::string();
       },
       "Setup.zip", std::nullopt},
      {"gone",
       [](const fs::path& p) {
         fs::remove(p);
         return std::string();
       },
       "Setup.zip", std::nullopt},
      {"replaced by another file",
       [](const fs::path& p) {
         const fs::path mine = p.parent_path() / "mine.tmp";
         test::write_file(mine, "another program's");
         fs::rename(mine, p);
         return std::string();
       },
       "Setup (2).zip", "another program's"},
      {"a symbolic link to the very file",
       [body](const fs::path& p) {
         const fs::path moved = p.parent_path().parent_path() / "elsewhere.bin";
         fs::rename(p, moved);
         return test::make_symlink(moved, p);
       },
       "Setup (2).zip", body.substr(0, 3 * MiB)},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    std::swap(box, fresh);
    keep(body, body.substr(0, 3 * MiB), 3 * MiB);
    if (const std::string why = c.change(part()); !why.empty()) {
      skipped += std::string(c.what) + ": " + why + "; ";
      continue;
    }
    FileServer files(body, {{.etag = V1}});
    const Outcome out = run_worker(env(), descriptor(files.url(), body));
    ASSERT_TRUE(out.saved) << out.error.value_or("");
    EXPECT_EQ(*out.saved, downloads() / c.saved_as);
    EXPECT_TRUE(test::read_file(*out.saved) == body);
    EXPECT_EQ(first_range(files), "");
    EXPECT_TRUE(test::entries(records()).empty());
    if (c.part_left) {
      EXPECT_TRUE(test::read_file(part()) == *c.part_left);
      EXPECT_EQ(test::entries(downloads()).size(), 2u);
    } else {
      EXPECT_EQ(test::entries(downloads()), std::vector<std::string>{"Setup.zip"});
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// Another file offered under the same name, or one that nothing could tell from another: the
// stale partial file of ours goes, and the download starts from zero under the name it frees.
TEST_F(KeptPartial, AnotherFileUnderTheSameNameStartsFromZero) {
  const std::string body = test::make_bytes(3 * MiB + 5);
  const std::string older = test::make_bytes(3 * MiB + 5, 4);
  const std::string shorter = test::make_bytes(3 * MiB, 4);
  struct Case {
    const char* what;
    std::string kept_of;  // the file the kept partial was of
    bool with_digest;
    std::string validator;
    std::uint64_t kept;
  };
  const Case cases[] = {
      {"another sha256", older, true, V1, 2 * MiB},
      {"another size", shorter, true, V1, 2 * MiB},
      {"no digest and no validator", body, false, "", 2 * MiB},
      {"no digest and no validator, every byte kept", body, false, "", body.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    std::swap(box, fresh);
    keep(c.kept_of, c.kept_of.substr(0, c.kept), c.kept, c.with_digest, c.validator);
    FileServer files(body, {{.etag = V1}});
    const Outcome out = run_worker(env(), descriptor(files.url(), body, c.with_digest));
    ASSERT_TRUE(out.saved) << out.error.value_or("");
    EXPECT_EQ(*out.saved, downloads() / "Setup.zip");
    EXPECT_TRUE(test::read_file(*out.saved) == body);
    EXPECT_EQ(first_range(files), "");
    EXPECT_EQ(test::entries(downloads()), std::vector<std::string>{"Setup.zip"});
    EXPECT_TRUE(test::entries(records()).empty());
    // Nothing was taken over: the bar starts from the beginning and never goes back.
    ASSERT_FALSE(out.progress.empty());
    EXPECT_DOUBLE_EQ(out.progress.front().value, transfer_progress(MiB, body.size()).value);
    for (std::size_t k = 1; k < out.progress.size(); ++k)
      EXPECT_GE(out.progress[k].value, out.progress[k - 1].value) << k;
  }
}

// The check before the request counts the bytes a kept partial file holds already: a nearly
// full disk does not refuse a download that fits.
TEST_F(KeptPartial, TheFreeSpaceCheckCountsTheKeptBytes) {
  const std::string body = test::make_bytes(4 * MiB + 3);
  const std::uint64_t kept = 3 * MiB;
  keep(body, body.substr(0, kept), kept);
  FileServer files(body, {{.etag = V1}});
  ServiceEnvironment e = env();
  e.hooks.free_space = [&](const fs::path&) { return body.size() - kept; };
  const Outcome out = run_worker(e, descriptor(files.url(), body));
  ASSERT_TRUE(out.saved) << out.error.value_or("");
  EXPECT_TRUE(test::read_file(*out.saved) == body);
  EXPECT_EQ(first_range(files), "bytes=" + std::to_string(kept) + "-");
}

// While the file comes in, the record says which file it is and how much of it is on the
// disk, with the digest of exactly those bytes; it goes with the partial file, whether the
// download is saved or fails.
TEST_F(KeptPartial, ARecordTellsWhatIsOnTheDiskUntilTheEnd) {
  const std::string body = test::make_bytes(6 * MiB + 99);
  const std::string other = test::make_bytes(6 * MiB + 99, 3);
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "the digest refuses the bytes" : "saved");
    Sandbox fresh;
    std::swap(box, fresh);
    // A second of silence after 3 MiB: the flusher catches up with the writers meanwhile.
    Reply file = Reply::file(damaged ? other : body);
    file.headers.push_back({"ETag", V1});
    file.stall_after = 3 * MiB;
    file.stall = 1s;
    service.route("GET", "/files/setup", file);
    ServiceEnvironment e = env();
    e.flush_interval = MiB;
    std::mutex mutex;
    std::vector<PartialRecord> seen;
    const fs::path record = record_file(records(), part());
    e.hooks.observe_file = [&](FileStep step) {
      if (step != FileStep::flushed_during) return;
      const auto r = parse_record(test::read_file(record));
      const std::lock_guard lock(mutex);
      // Nothing new when the hasher had not yet passed what the flush covered.
      if (r && r->flushed > 0) seen.push_back(*r);
    };
    const Outcome out = run_worker(e, descriptor(service.url("/files/setup"), body));
    ASSERT_FALSE(seen.empty());
    const std::string& sent = damaged ? other : body;
    for (const PartialRecord& r : seen) {
      EXPECT_EQ(r.partial, part());
      // The file's own, taken when it was created (Windows lets no one else open it now).
      EXPECT_FALSE(r.identity.empty());
      EXPECT_EQ(r.identity, seen.front().identity);
      EXPECT_EQ(r.file_name, "Setup.zip");
      EXPECT_EQ(r.file_size, body.size());
      EXPECT_EQ(r.sha256, test::sha256_hex(body));
      EXPECT_EQ(r.validator, V1);
      EXPECT_EQ(r.flushed % MiB, 0u);
      EXPECT_EQ(r.flushed_sha256, test::sha256_hex(sent.substr(0, r.flushed)));
    }
    if (damaged) {
      EXPECT_EQ(out.error.value_or(""), MSG_BAD_DIGEST);
      EXPECT_TRUE(test::entries(downloads()).empty());
    } else {
      ASSERT_TRUE(out.saved) << out.error.value_or("");
      EXPECT_EQ(test::entries(downloads()), std::vector<std::string>{"Setup.zip"});
    }
    EXPECT_TRUE(test::entries(records()).empty());
  }
}

// Records that no download took over within the age limit go, with their partial files when
// still ours; younger ones stay for the next try.
TEST_F(KeptPartial, StaleRecordsGoWithTheirPartialFiles) {
  const auto age = [](const fs::path& file, std::chrono::hours hours) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - hours);
  };
  fs::create_directories(downloads());
  const auto kept = [&](const char* name, std::chrono::hours hours) {
    PartialRecord r;
    r.partial = downloads() / name;
    test::write_file(r.partial, "bytes");
    r.identity = file_identity(r.partial);
    r.file_name = name;
    r.file_size = 10;
    r.sha256 = test::sha256_hex("0123456789");
    r.flushed_sha256 = test::sha256_hex("");
    EXPECT_TRUE(save_record_file(records(), r));
    age(record_file(records(), r.partial), hours);
    return r;
  };
  const PartialRecord old = kept("Old.zip.part", std::chrono::hours(24 * 8));
  const PartialRecord young = kept("Young.zip.part", std::chrono::hours(24 * 6));
  const PartialRecord replaced = kept("Replaced.zip.part", std::chrono::hours(24 * 8));
  test::write_file(downloads() / "another.tmp", "not ours");
  fs::rename(downloads() / "another.tmp", replaced.partial);
  test::write_file(records() / "garbage.json", "{");
  age(records() / "garbage.json", std::chrono::hours(24 * 8));

  forget_stale_partials(env());
  EXPECT_EQ(test::entries(downloads()),
            (std::vector<std::string>{"Replaced.zip.part", "Young.zip.part"}));
  EXPECT_EQ(test::read_file(replaced.partial), "not ours");
  EXPECT_EQ(test::entries(records()),
            std::vector<std::string>{record_file(records(), young.partial).filename().string()});

  // A download of another file cleans up the same way, before anything else.
  age(record_file(records(), young.partial), std::chrono::hours(24 * 8));
  const std::string body = test::make_bytes(1000);
  service.route("GET", "/files/setup", Reply::file(body));
  const Outcome out = run_worker(env(), descriptor(service.url("/files/setup"), body));
  ASSERT_TRUE(out.saved) << out.error.value_or("");
  EXPECT_EQ(test::entries(downloads()),
            (std::vector<std::string>{"Replaced.zip.part", "Setup.zip"}));
  EXPECT_TRUE(test::entries(records()).empty());
}

}  // namespace
}  // namespace lumikon
