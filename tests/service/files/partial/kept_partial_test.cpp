// A partial file left by a closed window, a crash or a power cut is continued by the next
// download of the same file; anything that cannot be trusted starts from zero, and nothing
// that is not ours is touched.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "file_server.hpp"
#include "service/files/partial/file_identity.hpp"
#include "service/files/partial/kept_partials.hpp"
#include "service/files/partial/partial_file.hpp"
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
      {"longer than the file, 3 MiB flushed: the tail goes",
       body.substr(0, 3 * MiB) + std::string(body.size() - 3 * MiB + 5000, 't'),
       3 * MiB,
       true,
       {.etag = V1},
       "bytes=3145728-"},
      {"every byte and a tail on the disk: the tail goes",
       body + "tail",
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
    // A second of silence after 3 MiB: the hasher and the flusher catch up meanwhile.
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

// The record follows the file, not the connection: it is brought up to date at each drop,
// before the pause, and each time the bytes on the disk pass another multiple of the flush
// interval counted from the file's start. A window closed mid-transfer leaves the partial file
// and the record as they are at that moment; the next start asks for the rest from the byte
// recorded. The close is played by taking the record as it is when the server has sent
// `closed_at` bytes, then putting it back once the download has given up.
TEST_F(KeptPartial, AWindowClosedAfterADropGoesOnFromTheKeptBytes) {
  const std::string body = test::make_bytes(16 * MiB + 5);
  struct Case {
    const char* what;
    std::vector<std::size_t> drops;  // bytes each attempt brings before its connection drops
    std::size_t closed_at;
    std::uint64_t at_least;  // recorded when the window closes
  };
  const Case cases[] = {
      {"a drop at 6 MiB, closed at 12 MiB", {6 * MiB}, 12 * MiB, 6 * MiB},
      {"a drop every 3 MiB, closed at 11 MiB", {3 * MiB, 3 * MiB, 3 * MiB}, 11 * MiB, 9 * MiB},
      {"a drop at 7.5 MiB, closed at 9 MiB", {7 * MiB + MiB / 2}, 9 * MiB, 8 * MiB},
      {"no drop, closed at 12 MiB", {}, 12 * MiB, 8 * MiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    std::swap(box, fresh);
    const fs::path record = record_file(records(), part());
    std::optional<std::string> at_close;
    std::vector<Answer> answers;
    std::size_t sent = 0;
    for (const std::size_t drop : c.drops) {
      answers.push_back({.cut_after = drop, .etag = V1});
      sent += drop;
    }
    answers.push_back({.cut_after = c.closed_at - sent, .etag = V1, .at_cut = [&] {
                         // The flusher may still be catching up with the last bytes sent;
                         // a busy machine under Wine may take seconds.
                         for (int waited = 0; waited < 1500; ++waited) {
                           const auto r = parse_record(test::read_file(record));
                           if (r && r->flushed >= c.at_least) break;
                           std::this_thread::sleep_for(20ms);
                         }
                         at_close = test::read_file(record);
                       }});
    FileServer files(body, answers);
    ServiceEnvironment e = env();
    ASSERT_EQ(e.flush_interval, 8 * MiB);
    // The download gives up right after the close, keeping its file; its record goes back to
    // what the close left.
    e.max_file_requests = answers.size();
    const Outcome first = run_worker(e, descriptor(files.url(), body));
    EXPECT_EQ(first.error.value_or(""), MSG_BROKEN_OFF);
    ASSERT_TRUE(at_close);
    const auto closed = parse_record(*at_close);
    ASSERT_TRUE(closed);
    EXPECT_GE(closed->flushed, c.at_least);
    EXPECT_LE(closed->flushed, c.closed_at);
    EXPECT_EQ(closed->flushed_sha256, test::sha256_hex(body.substr(0, closed->flushed)));
    ASSERT_TRUE(fs::exists(part()));
    test::write_file(record, *at_close);

    FileServer next(body, {{.etag = V1}});
    const Outcome out = run_worker(env(), descriptor(next.url(), body));
    ASSERT_TRUE(out.saved) << out.error.value_or("");
    EXPECT_TRUE(test::read_file(*out.saved) == body);
    EXPECT_EQ(first_range(next), "bytes=" + std::to_string(closed->flushed) + "-");
  }
}

// A body the server encoded although identity was asked for is decoded, but no range of the
// encoded body continues it: its record never promises any of its bytes to the next run.
TEST_F(KeptPartial, AnEncodedBodyIsNeverKeptForTheNextRun) {
  const std::string body = test::make_bytes(6 * MiB + 99);
  Reply file = Reply::file(test::gzipped(body));
  file.headers.push_back({"ETag", V1});
  file.headers.push_back({"Content-Encoding", "gzip"});
  // A second of silence after 3 MiB: the hasher and the flusher catch up meanwhile.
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
    if (r) seen.push_back(*r);
  };
  const Outcome out = run_worker(e, descriptor(service.url("/files/setup"), body));
  ASSERT_TRUE(out.saved) << out.error.value_or("") << " / " << out.details;
  EXPECT_TRUE(test::read_file(*out.saved) == body);
  ASSERT_FALSE(seen.empty()) << "no flush during the transfer";
  for (const PartialRecord& r : seen) {
    EXPECT_EQ(r.flushed, 0u);
    EXPECT_EQ(r.validator, "");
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
    r.file_name = std::string(name).substr(0, std::string(name).size() - 5);  // without ".part"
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

// What a record of an earlier file at the very same place would say: the device and inode of
// `identity`, and where the identity holds a birth time, one a second earlier. A file system
// gives a freed inode to the next file at once (ext4 does), so only the birth time can tell a
// deleted partial file from a browser's put under its name since.
std::string earlier_file_at_same_inode(const std::string& identity) {
  const std::size_t device_end = identity.find(':');
  const std::size_t inode_end = identity.find(':', device_end + 1);
  if (device_end == std::string::npos || inode_end == std::string::npos) return identity;
  const std::string birth = identity.substr(inode_end + 1);
  const std::size_t dot = birth.find('.');
  return identity.substr(0, inode_end + 1) + std::to_string(std::stoll(birth.substr(0, dot)) - 1) +
         birth.substr(dot);
}

enum class Seen { by_this_download, by_another_version, as_stale };

const char* seen_name(Seen seen) {
  switch (seen) {
    case Seen::by_this_download:
      return "met by a download of this file";
    case Seen::by_another_version:
      return "met by a download of another version";
    case Seen::as_stale:
      return "met as a stale record";
  }
  return "";
}

constexpr Seen EVERY_WAY[] = {Seen::by_this_download, Seen::by_another_version, Seen::as_stale};

class KeptPartialMet : public KeptPartial {
 protected:
  // Meets the record `r` as `seen` says: a download of `body` (of another version, whose
  // record therefore is not of it), or the start's clean-up once the record is old. Returns the
  // download's outcome, nothing for the clean-up.
  std::optional<Outcome> meet(PartialRecord r, Seen seen, const std::string& body) {
    if (seen == Seen::by_another_version) r.sha256 = test::sha256_hex("another version");
    EXPECT_TRUE(save_record_file(records(), r));
    if (seen == Seen::as_stale) {
      fs::last_write_time(record_file(records(), r.partial),
                          fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
      forget_stale_partials(env());
      return std::nullopt;
    }
    FileServer files(body, {{.etag = V1}});
    Outcome out = run_worker(env(), descriptor(files.url(), body));
    EXPECT_EQ(first_range(files), "");
    return out;
  }
};

// A record whose identity is of another file that was given the same inode, or that holds no
// more than the device and inode as records once did: the file under the name is never taken
// over nor removed.
TEST_F(KeptPartialMet, AnotherFileGivenTheSameInodeIsNotOurs) {
#ifdef _WIN32
  GTEST_SKIP() << "an NTFS file ID carries a sequence number that changes when it is reused";
#endif
  const std::string body = test::make_bytes(3 * MiB + 7);
  struct Form {
    const char* what;
    std::string (*recorded)(const std::string& identity);
  };
  const Form forms[] = {
      {"born a second earlier", earlier_file_at_same_inode},
      {"device and inode alone",
       [](const std::string& identity) { return identity.substr(0, identity.rfind(':')); }},
  };
  for (const Form& form : forms) {
    for (const Seen seen : EVERY_WAY) {
      SCOPED_TRACE(std::string(form.what) + ", " + seen_name(seen));
      Sandbox fresh;
      std::swap(box, fresh);
      PartialRecord r = keep(body, body.substr(0, 2 * MiB), 2 * MiB);
      ASSERT_TRUE(fs::remove(record_file(records(), part())));
      r.identity = form.recorded(r.identity);
      const auto out = meet(r, seen, body);
      if (out) {
        ASSERT_TRUE(out->saved) << out->error.value_or("");
        EXPECT_EQ(*out->saved, downloads() / "Setup (2).zip");
        EXPECT_TRUE(test::read_file(*out->saved) == body);
      }
      EXPECT_TRUE(test::read_file(part()) == body.substr(0, 2 * MiB)) << "another's file touched";
      EXPECT_TRUE(test::entries(records()).empty());
    }
  }
}

// While one download holds a kept partial file, no other takes it over or removes it, nor its
// record: the other starts a fresh file of its own.
TEST_F(KeptPartial, OneDownloadAtATimeHoldsAPartialFile) {
  const std::string body = test::make_bytes(3 * MiB + 7);
  struct Case {
    const char* what;
    bool by_create;  // the holder created the file (else it took it over)
    bool flushed;    // the holder has flushed it for the final move
    bool other_version;
    bool stale;
  };
  const Case cases[] = {
      {"taken over by another download", false, false, false, false},
      {"created by another download", true, false, false, false},
      {"flushed for the move by another download, not moved yet", true, true, false, false},
      {"held, met by a download of another version", false, false, true, false},
      {"held, its record stale", false, false, false, true},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    std::swap(box, fresh);
    std::optional<PartialFile> holder;
    PartialRecord r;
    if (c.by_create) {
      fs::create_directories(downloads());
      if (auto made = PartialFile::create_new(part())) holder.emplace(std::move(*made));
      ASSERT_TRUE(holder);
      holder->write_at(body.data(), 2 * MiB, 0);
      r = PartialRecord{part(),
                        holder->identity(),
                        "Setup.zip",
                        body.size(),
                        test::sha256_hex(body),
                        V1,
                        true,
                        2 * MiB,
                        test::sha256_hex(body.substr(0, 2 * MiB))};
      if (c.flushed) {
#ifdef _WIN32
        skipped += std::string(c.what) + ": Windows moves only a closed file; ";
        continue;
#endif
        holder->sync_and_close();
      }
    } else {
      r = keep(body, body.substr(0, 2 * MiB), 2 * MiB);
      if (auto taken = PartialFile::open_kept(part(), r.identity))
        holder.emplace(std::move(*taken));
      ASSERT_TRUE(holder);
    }
    if (c.other_version) r.sha256 = test::sha256_hex("another version");
    ASSERT_TRUE(save_record_file(records(), r));
    const fs::path record = record_file(records(), part());
    bool in_use = false;
    EXPECT_FALSE(PartialFile::open_kept(part(), r.identity, &in_use));
    EXPECT_TRUE(in_use);
    if (c.stale) {
      fs::last_write_time(record, fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
      forget_stale_partials(env());
    } else {
      FileServer files(body, {{.etag = V1}});
      const Outcome out = run_worker(env(), descriptor(files.url(), body));
      ASSERT_TRUE(out.saved) << out.error.value_or("");
      EXPECT_EQ(*out.saved, downloads() / "Setup (2).zip");
      EXPECT_TRUE(test::read_file(*out.saved) == body);
      EXPECT_EQ(first_range(files), "");
    }
    // Windows lets no one read it while it is held: its identity and length tell it unchanged.
    EXPECT_EQ(file_identity(part()), r.identity);
    EXPECT_EQ(fs::file_size(part()), 2 * MiB);
#ifndef _WIN32
    EXPECT_TRUE(test::read_file(part()) == body.substr(0, 2 * MiB));
#endif
    EXPECT_EQ(test::entries(records()), std::vector<std::string>{record.filename().string()});
    // Once the holder lets go, the partial file is free for the next download.
    holder.reset();
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A record of this file's own partial under any name a download of it gives ("(N)" forms,
// and names shortened to fit, included) is taken over, and the file saved under that name as
// the descriptor's file_name makes it.
TEST_F(KeptPartial, TheOwnPartialUnderANameADownloadGivesIsContinued) {
  const std::string body = test::make_bytes(3 * MiB + 7);
  const std::string kept = body.substr(0, 2 * MiB);
  const std::string long_stem(247, 'a');
  struct Case {
    const char* what;
    std::string file_name;  // the descriptor's
    std::string saved;      // the partial file is this + ".part"
  };
  const Case cases[] = {
      {"the safe name", "Setup.zip", "Setup.zip"},
      {"the second name", "Setup.zip", "Setup (2).zip"},
      {"the last name tried", "Setup.zip", "Setup (9999).zip"},
      {"the safe name of a name with folders", "folder/Setup.zip", "Setup.zip"},
      {"a long name shortened for its counter", long_stem + ".zip",
       std::string(242, 'a') + " (2).zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    std::swap(box, fresh);
    fs::create_directories(downloads());
    const fs::path partial = downloads() / test::utf8((c.saved + ".part").c_str());
    test::write_file(partial, kept);
    const PartialRecord r{partial,
                          file_identity(partial),
                          c.file_name,
                          body.size(),
                          test::sha256_hex(body),
                          V1,
                          true,
                          kept.size(),
                          test::sha256_hex(kept)};
    ASSERT_TRUE(save_record_file(records(), r));
    FileServer files(body, {{.etag = V1}});
    nlohmann::json d = descriptor(files.url(), body);
    d["file_name"] = c.file_name;
    const Outcome out = run_worker(env(), d);
    ASSERT_TRUE(out.saved) << out.error.value_or("");
    EXPECT_EQ(*out.saved, downloads() / test::utf8(c.saved.c_str()));
    EXPECT_TRUE(test::read_file(*out.saved) == body);
    EXPECT_EQ(first_range(files), "bytes=" + std::to_string(kept.size()) + "-");
    EXPECT_TRUE(test::entries(records()).empty());
  }
}

// The download that holds a partial file may move it to its final name between another's open
// and its lock: the name is asked again under the lock, and the moved file is never taken over
// (it would be cut to size and written into); what is under the name since is not touched.
TEST_F(KeptPartial, AFileMovedBetweenTheOpenAndTheLockIsNotTakenOver) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows the open is the lock: no file held open can be moved meanwhile";
#endif
  const std::string body = test::make_bytes(2 * MiB + 7);
  struct Case {
    const char* what;
    bool move;         // the holder moves the file to its final name, else it lets go of it
    bool put_another;  // and another file appears under the partial file's name
    bool taken;
  };
  const Case cases[] = {
      {"moved to its final name", true, false, false},
      {"moved, and another file put under the name", true, true, false},
      {"let go of where it is", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    std::swap(box, fresh);
    fs::create_directories(downloads());
    std::optional<PartialFile> holder;
    if (auto made = PartialFile::create_new(part())) holder.emplace(std::move(*made));
    ASSERT_TRUE(holder);
    holder->write_at(body.data(), body.size(), 0);
    holder->sync_and_close();
    const std::string identity = holder->identity();
    bool in_use = true;
    std::optional<PartialFile> taken = PartialFile::open_kept(part(), identity, &in_use, [&] {
      if (!c.move) {
        holder->keep();
        return;
      }
      EXPECT_TRUE(holder->move_to(downloads() / "Setup.zip"));
      if (c.put_another) test::write_file(part(), "another's");
    });
    EXPECT_EQ(taken.has_value(), c.taken);
    EXPECT_FALSE(in_use);
    taken.reset();
    holder.reset();
    if (c.move) {
      EXPECT_TRUE(test::read_file(downloads() / "Setup.zip") == body);
      EXPECT_EQ(fs::exists(part()), c.put_another);
      if (c.put_another) {
        EXPECT_EQ(test::read_file(part()), "another's");
      }
    }
  }
}

// One record per file ever left unfinished, a few hundred bytes each: at most 64 are read at a
// start, however many a folder holds.
TEST_F(KeptPartial, AtMost64RecordsAreRead) {
  struct Case {
    std::size_t records;
    std::size_t others;  // files beside them that are no records
    std::size_t read;
  };
  const Case cases[] = {{10, 0, 10}, {64, 0, 64}, {65, 0, 64}, {100, 0, 64}, {3, 100, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records, " + std::to_string(c.others) + " others");
    Sandbox fresh;
    std::swap(box, fresh);
    for (std::size_t k = 0; k < c.records; ++k) {
      PartialRecord r;
      r.partial = downloads() / ("File" + std::to_string(k) + ".zip.part");
      r.identity = "1:" + std::to_string(k) + ":1.0";
      r.file_name = "File" + std::to_string(k) + ".zip";
      r.file_size = 10;
      r.sha256 = test::sha256_hex("0123456789");
      r.flushed_sha256 = test::sha256_hex("");
      ASSERT_TRUE(save_record_file(records(), r));
    }
    for (std::size_t k = 0; k < c.others; ++k)
      test::write_file(records() / ("note" + std::to_string(k) + ".txt"), "not a record");
    const std::vector<StoredRecord> read = stored_records(records());
    EXPECT_EQ(read.size(), c.read);
    for (const StoredRecord& stored : read) EXPECT_TRUE(stored.record) << stored.file;
  }
}

// A record may only name a ".part" directly inside the Downloads folder of this run, spelt as a
// download writes it. Any other is forgotten, and the file it names, though its identity is
// right, is neither opened nor removed.
TEST_F(KeptPartialMet, ARecordNamingAnythingElseTouchesNothing) {
  const std::string body = test::make_bytes(3 * MiB + 7);
  const std::string kept = body.substr(0, 2 * MiB);
  struct Case {
    const char* what;
    fs::path file;    // the file there is, relative to the home folder
    fs::path record;  // what the record names; relative to the home folder when absolute
    bool absolute = true;
    bool moved = false;      // the desktop names another Downloads folder now
    bool hard_link = false;  // what the record names is a second name of `file`
  };
  const Case cases[] = {
      {"a relative path", "Downloads/Setup.zip.part", "Setup.zip.part", false},
      {"a NUL before \".part\"", "Downloads/Setup.zip",
       fs::path("Downloads/Setup.zip") += std::string("\0.part", 6)},
      {"outside the Downloads folder", "Elsewhere/Setup.zip.part", "Elsewhere/Setup.zip.part"},
      {"in a folder inside it", "Downloads/sub/Setup.zip.part", "Downloads/sub/Setup.zip.part"},
      {"through \"..\"", "Downloads/Setup.zip.part", "Downloads/sub/../Setup.zip.part"},
      {"not a \".part\"", "Downloads/Setup.zip", "Downloads/Setup.zip"},
      {"nothing but \".part\"", "Downloads/.part", "Downloads/.part"},
      {"in the Downloads folder of an earlier run", "Downloads/Setup.zip.part",
       "Downloads/Setup.zip.part", true, true},
      // A download of "Setup.zip" writes only "Setup.zip.part" or "Setup (N).zip.part".
      {"another file's partial", "Downloads/Report.pdf.part", "Downloads/Report.pdf.part"},
      {"a counter a download never gives", "Downloads/Setup (1).zip.part",
       "Downloads/Setup (1).zip.part"},
      {"a counter past the last one tried", "Downloads/Setup (10000).zip.part",
       "Downloads/Setup (10000).zip.part"},
      {"a counter with a leading zero", "Downloads/Setup (02).zip.part",
       "Downloads/Setup (02).zip.part"},
      {"the counter after the extension", "Downloads/Setup.zip (2).part",
       "Downloads/Setup.zip (2).part"},
      {"this file's partial name, a hard link of another file", "Downloads/Report.pdf",
       "Downloads/Setup.zip.part", true, false, true},
  };
  const fs::path start = fs::current_path();
  std::string skipped;
  for (const Case& c : cases) {
    for (const Seen seen : EVERY_WAY) {
      SCOPED_TRACE(std::string(c.what) + ", " + seen_name(seen));
      Sandbox fresh;
      std::swap(box, fresh);
      fs::path now_downloads = downloads();
      if (c.moved) {
#ifdef _WIN32
        skipped = "on Windows the Downloads folder is found by the system, not in a file; ";
        continue;
#endif
        now_downloads = box.root() / test::utf8("Загрузки");
        fs::create_directories(now_downloads);
        fs::create_directories(box.root() / ".config");
        test::write_file(box.root() / ".config" / "user-dirs.dirs",
                         "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
      }
      const fs::path file = box.root() / c.file;
      fs::create_directories(file.parent_path());
      fs::create_directories(downloads() / "sub");
      test::write_file(file, kept);
      if (c.hard_link) {
        std::error_code ec;
        fs::create_hard_link(file, box.root() / c.record, ec);
        if (ec) {
          skipped += std::string(c.what) + ": no hard links here (" + ec.message() + "); ";
          continue;
        }
      }
      PartialRecord r{c.absolute ? box.root() / c.record : c.record,
                      file_identity(file),
                      "Setup.zip",
                      body.size(),
                      test::sha256_hex(body),
                      V1,
                      true,
                      kept.size(),
                      test::sha256_hex(kept)};
      ASSERT_FALSE(r.identity.empty());
      fs::current_path(file.parent_path());  // where the relative path leads
      const auto out = meet(r, seen, body);
      fs::current_path(start);
      if (out) {
        ASSERT_TRUE(out->saved) << out->error.value_or("");
        EXPECT_EQ(out->saved->parent_path(), now_downloads);
        EXPECT_TRUE(test::read_file(*out->saved) == body);
      }
      EXPECT_TRUE(test::read_file(file) == kept) << "the file named was touched";
      EXPECT_TRUE(test::entries(records()).empty());
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A record that cannot be of a partial file of ours (no identity; more bytes flushed than the
// file has) is discarded, and whatever is under its name stays as it is.
TEST_F(KeptPartialMet, ARecordThatCannotBeTrustedTouchesNothing) {
  const std::string body = test::make_bytes(3 * MiB + 7);
  struct Case {
    const char* what;
    // Puts the entry under the partial file's name; a reason to skip, or "".
    std::function<std::string(const fs::path& part)> make;
    bool empty_identity;
  };
  const Case cases[] = {
#ifndef _WIN32
      {"no identity, a FIFO under the name",
       [](const fs::path& p) {
         return ::mkfifo(p.c_str(), 0600) == 0 ? std::string() : std::string("no FIFO here");
       },
       true},
#endif
      {"no identity, a symbolic link under the name",
       [](const fs::path& p) {
         test::write_file(p.parent_path().parent_path() / "target", "linked");
         return test::make_symlink(p.parent_path().parent_path() / "target", p);
       },
       true},
      {"no identity, an empty folder under the name",
       [](const fs::path& p) {
         fs::create_directory(p);
         return std::string();
       },
       true},
      {"more flushed than the file's size",
       [&body](const fs::path& p) {
         test::write_file(p, body + "0123456789");
         return std::string();
       },
       false},
  };
  const auto state = [](const fs::path& p) {
    const fs::file_status st = fs::symlink_status(p);
    return std::to_string(static_cast<int>(st.type())) + ":" +
           (fs::is_regular_file(st) ? test::read_file(p) : std::string());
  };
  std::string skipped;
  for (const Case& c : cases) {
    for (const Seen seen : EVERY_WAY) {
      SCOPED_TRACE(std::string(c.what) + ", " + seen_name(seen));
      Sandbox fresh;
      std::swap(box, fresh);
      fs::create_directories(downloads());
      if (const std::string why = c.make(part()); !why.empty()) {
        skipped = std::string(c.what) + ": " + why + "; ";
        continue;
      }
      const std::string before = state(part());
      PartialRecord r{part(), "",   "Setup.zip", body.size(),         test::sha256_hex(body),
                      V1,     true, 0,           test::sha256_hex("")};
      if (!c.empty_identity) {
        r.identity = file_identity(part());
        r.flushed = body.size() + 10;
        r.flushed_sha256 = test::sha256_hex(body + "0123456789");
      }
      const auto out = meet(r, seen, body);
      if (out) {
        ASSERT_TRUE(out->saved) << out->error.value_or("");
        EXPECT_EQ(*out->saved, downloads() / "Setup (2).zip");
        EXPECT_TRUE(test::read_file(*out->saved) == body);
      }
      EXPECT_EQ(state(part()), before) << "the entry under the name was touched";
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A kept partial file that fails its check is removed only while its name still leads to it: a
// file put in its place while the kept bytes were hashed again stays.
TEST_F(KeptPartial, AFileSwappedInDuringTheCheckStays) {
  const std::string body = test::make_bytes(3 * MiB + 7);
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "another program's file put in its place" : "nothing put in its place");
    Sandbox fresh;
    std::swap(box, fresh);
    keep(body, body.substr(0, 3 * MiB), 2 * MiB);
    {
      std::string bytes = test::read_file(part());
      bytes[7] = static_cast<char>(bytes[7] ^ 1);  // the kept bytes no longer match
      test::write_file(part(), bytes);
    }
    ServiceEnvironment e = env();
    std::string refused;
    e.hooks.observe_file = [&](FileStep step) {
      if (step != FileStep::kept_hashed || !swapped) return;
      const fs::path mine = downloads() / "mine.tmp";
      test::write_file(mine, "another program's");
      std::error_code ec;
      fs::rename(mine, part(), ec);
      if (ec) refused = ec.message();
    };
    FileServer files(body, {{.etag = V1}});
    const Outcome out = run_worker(e, descriptor(files.url(), body));
    if (!refused.empty())
      GTEST_SKIP() << "no file can be put in place of one held open here: " << refused;
    ASSERT_TRUE(out.saved) << out.error.value_or("");
    EXPECT_TRUE(test::read_file(*out.saved) == body);
    EXPECT_EQ(first_range(files), "");
    EXPECT_TRUE(test::entries(records()).empty());
    if (swapped) {
      EXPECT_EQ(*out.saved, downloads() / "Setup (2).zip");
      EXPECT_EQ(test::read_file(part()), "another program's");
    } else {
      EXPECT_EQ(test::entries(downloads()), std::vector<std::string>{"Setup.zip"});
    }
  }
}

}  // namespace
}  // namespace lumikon
