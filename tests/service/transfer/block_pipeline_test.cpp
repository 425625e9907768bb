#include "service/transfer/block_pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

namespace lumikon {
namespace {

constexpr std::size_t MiB = BLOCK_SIZE;

// Stages that record what reached them; optionally one of them fails at a given block.
struct Recorder {
  struct Write {
    std::uint64_t offset;
    std::size_t size;
  };
  std::mutex mutex;
  std::string file;  // the bytes at the offsets they were written to
  std::vector<Write> writes;
  std::string hashed;  // the bytes in the order the hasher saw them
  std::vector<std::uint64_t> reported;
  int fail_write_at = -1;  // block number
  int fail_hash_at = -1;
  bool fail_flush = false;
  int hash_calls = 0;
  std::uint64_t written = 0;  // bytes, in all writes so far
  std::condition_variable wrote;

  BlockPipeline::Stages stages() {
    return {[this](const char* data, std::size_t size, std::uint64_t offset) {
              if (static_cast<int>(offset / MiB) == fail_write_at)
                throw std::runtime_error("disk full");
              std::lock_guard lock(mutex);
              if (file.size() < offset + size) file.resize(offset + size);
              file.replace(offset, size, data, size);
              writes.push_back({offset, size});
              written += size;
              wrote.notify_all();
            },
            [this](const char* data, std::size_t size) {
              if (hash_calls++ == fail_hash_at) throw std::runtime_error("hash failed");
              hashed.append(data, size);
            },
            [this](std::uint64_t total) { reported.push_back(total); },
            [this] {
              if (fail_flush) throw std::runtime_error("flush failed");
            },
            4 * MiB};
  }
};

// Feeds `data` in pieces of the given sizes, cycling through them.
bool feed(BlockPipeline& pipeline, const std::string& data,
          const std::vector<std::size_t>& pieces) {
  std::size_t at = 0;
  for (std::size_t k = 0; at < data.size(); ++k) {
    const std::size_t n = std::min(pieces[k % pieces.size()], data.size() - at);
    if (!pipeline.accept(data.data() + at, n)) return false;
    at += n;
  }
  return true;
}

// Runs a test's body on a thread of its own that owns everything the body makes: a pipeline
// whose guard is gone fails the test here instead of hanging until CTest's time-out (the
// thread, stuck, is left behind with what it holds).
void expect_returns(std::function<void()> body) {
  EXPECT_TRUE(test::returns_within(std::move(body), std::chrono::seconds(60)))
      << "the pipeline never returned";
}

TEST(BlockPipeline, EveryByteWrittenAndHashedOnceAndReportedInOrder) {
  expect_returns([] {
    struct Case {
      const char* what;
      std::size_t size;
      std::vector<std::size_t> pieces;
    };
    const Case cases[] = {
        {"nothing", 0, {1}},
        {"one byte", 1, {1}},
        {"exactly one block", MiB, {MiB}},
        {"odd pieces across many blocks", 9 * MiB + 12345, {1, 7, 4093, MiB + 1, 3}},
        {"pieces larger than the ring", 13 * MiB + 1, {7 * MiB + 5}},
        {"single bytes over a block edge", MiB + 9, {MiB - 4, 1}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string data = test::make_bytes(c.size);
      Recorder r;
      BlockPipeline pipeline(r.stages());
      pipeline.start();
      ASSERT_TRUE(feed(pipeline, data, c.pieces));
      pipeline.finish();

      EXPECT_TRUE(r.file == data);
      EXPECT_TRUE(r.hashed == data);
      const std::size_t blocks = (c.size + MiB - 1) / MiB;
      ASSERT_EQ(r.writes.size(), blocks);
      ASSERT_EQ(r.reported.size(), blocks);
      for (std::size_t k = 0; k < blocks; ++k)
        EXPECT_EQ(r.reported[k], std::min<std::uint64_t>(c.size, (k + 1) * MiB)) << "report " << k;
      EXPECT_EQ(pipeline.reported_bytes(), c.size);
      // Whole blocks may be written side by side; a partial one only after all before it.
      for (std::size_t k = 0; k < r.writes.size(); ++k) {
        EXPECT_EQ(r.writes[k].offset % MiB, 0u);
        if (r.writes[k].size != MiB) {
          EXPECT_EQ(k, r.writes.size() - 1) << "the partial block was not last";
        }
      }
    }
  });
}

TEST(BlockPipeline, AFailingStageEndsItWithThatFailure) {
  expect_returns([] {
    struct Case {
      const char* what;
      int fail_write_at;
      int fail_hash_at;
      const char* message;
    };
    const Case cases[] = {
        {"the first write", 0, -1, "disk full"},  {"a later write", 4, -1, "disk full"},
        {"the first hash", -1, 0, "hash failed"}, {"a later hash", -1, 5, "hash failed"},
        {"a flush", -1, -1, "flush failed"},
    };
    const std::string data = test::make_bytes(40 * MiB + 3);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Recorder r;
      r.fail_write_at = c.fail_write_at;
      r.fail_hash_at = c.fail_hash_at;
      r.fail_flush = c.fail_write_at < 0 && c.fail_hash_at < 0;
      BlockPipeline pipeline(r.stages());
      pipeline.start();
      // The receiving side learns of the failure at the latest once the ring is full.
      EXPECT_FALSE(feed(pipeline, data, {MiB / 2 + 1}));
      EXPECT_TRUE(pipeline.failed());
      try {
        pipeline.finish();
        ADD_FAILURE() << "finish() hid the failure";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
      // Nothing at or after the failed block was reported.
      if (!r.fail_flush) {
        const std::uint64_t failed_block =
            static_cast<std::uint64_t>(std::max(c.fail_write_at, c.fail_hash_at));
        EXPECT_LE(pipeline.reported_bytes(), failed_block * MiB);
      }
      EXPECT_EQ(r.reported.empty() ? 0 : r.reported.back(), pipeline.reported_bytes());
    }
  });
}

// Each flush comes once another 4 MiB were written without a gap, one at a time, and none
// after finish() has returned.
TEST(BlockPipeline, FlushesOnceMoreWasWritten) {
  expect_returns([] {
    Recorder r;
    BlockPipeline::Stages stages = r.stages();
    std::mutex mutex;
    std::condition_variable flushed;
    std::vector<std::uint64_t> written_at_flush;
    std::atomic<bool> flushing = false;
    std::atomic<bool> overlapped = false;
    std::atomic<bool> finished = false;
    std::atomic<bool> after_finish = false;
    stages.flush = [&] {
      if (flushing.exchange(true)) overlapped = true;
      if (finished) after_finish = true;
      {
        std::lock_guard lock(r.mutex);
        std::lock_guard seen(mutex);
        written_at_flush.push_back(r.written);
      }
      flushed.notify_all();
      flushing = false;
    };
    BlockPipeline pipeline(stages);
    pipeline.start();
    const std::string data = test::make_bytes(21 * MiB + 5);
    ASSERT_TRUE(pipeline.accept(data.data(), 3 * MiB));
    ASSERT_TRUE(pipeline.accept(data.data() + 3 * MiB, 3 * MiB));
    {
      std::unique_lock lock(mutex);
      EXPECT_TRUE(flushed.wait_for(lock, std::chrono::seconds(10), [&] {
        return !written_at_flush.empty();
      })) << "no flush after 4 MiB were written";
    }
    ASSERT_TRUE(pipeline.accept(data.data() + 6 * MiB, data.size() - 6 * MiB));
    pipeline.finish();
    finished = true;

    EXPECT_TRUE(r.file == data);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(after_finish);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(written_at_flush.empty());
    ASSERT_LE(written_at_flush.size(), 5u);  // due at 4, 8, 12, 16 and 20 MiB
    for (std::size_t k = 0; k < written_at_flush.size(); ++k)
      EXPECT_GE(written_at_flush[k], (k + 1) * 4 * MiB) << "flush " << k << " came early";
  });
}

// A resumption's pipeline starts in the middle of the file: its flushes fall on the multiples
// of the interval counted from the file's start, not from its own first byte, so that a line
// breaking more often than the interval still has its bytes recorded. Fed a block at a time,
// each flush waited for, so every flush sees exactly the block that made it due.
TEST(BlockPipeline, FlushesFallOnMultiplesCountedFromTheFilesStart) {
  expect_returns([] {
    struct Case {
      const char* what;
      std::uint64_t file_offset;
      std::size_t blocks;
      std::vector<std::uint64_t> flushed_at;  // the file's bytes written when each flush began
    };
    const Case cases[] = {
        {"from the file's start", 0, 9, {4 * MiB, 8 * MiB}},
        {"from 3 MiB: due after one block", 3 * MiB, 2, {4 * MiB}},
        {"from 6 MiB", 6 * MiB, 7, {8 * MiB, 12 * MiB}},
        {"from a multiple: the next one is due", 4 * MiB, 3, {}},
        {"from 3.5 MiB", 3 * MiB + MiB / 2, 5, {4 * MiB + MiB / 2, 8 * MiB + MiB / 2}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Recorder r;
      BlockPipeline::Stages stages = r.stages();
      stages.file_offset = c.file_offset;
      std::mutex mutex;
      std::condition_variable flushed;
      std::vector<std::uint64_t> seen;
      BlockPipeline* running = nullptr;
      stages.flush = [&] {
        const std::uint64_t at = c.file_offset + running->reported_bytes();
        std::lock_guard lock(mutex);
        seen.push_back(at);
        flushed.notify_all();
      };
      BlockPipeline pipeline(stages);
      running = &pipeline;
      pipeline.start();
      const std::string data = test::make_bytes(c.blocks * MiB);
      std::size_t due = 0;
      for (std::size_t k = 0; k < c.blocks; ++k) {
        ASSERT_TRUE(pipeline.accept(data.data() + k * MiB, MiB));
        while (pipeline.reported_bytes() < (k + 1) * MiB)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (due < c.flushed_at.size() && c.file_offset + (k + 1) * MiB >= c.flushed_at[due])
          ++due;
        std::unique_lock lock(mutex);
        flushed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= due; });
      }
      pipeline.finish();
      std::lock_guard lock(mutex);
      EXPECT_EQ(seen, c.flushed_at);
    }
  });
}

// What a flush covers is told with the digest the hasher noted there, so a flush waits for
// the hashing too: one that came when only the writing had passed the interval would cover
// no digest, and a stall right then would leave the record of the kept bytes behind.
TEST(BlockPipeline, AFlushComesOnlyOnceTheBytesAreHashedToo) {
  expect_returns([] {
    Recorder r;
    BlockPipeline::Stages stages = r.stages();
    stages.flush_interval = MiB;
    std::mutex mutex;
    std::condition_variable changed;
    bool hasher_free = false;
    std::vector<std::uint64_t> reported_at_flush;
    const auto hash = stages.hash;
    stages.hash = [&](const char* data, std::size_t size) {
      {
        std::unique_lock lock(mutex);
        // Held until a flush came or a while passed: the writer goes on meanwhile.
        changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return hasher_free; });
        hasher_free = true;
      }
      hash(data, size);
    };
    BlockPipeline* running = nullptr;
    stages.flush = [&] {
      const std::uint64_t reported = running->reported_bytes();
      std::lock_guard lock(mutex);
      reported_at_flush.push_back(reported);
      hasher_free = true;
      changed.notify_all();
    };
    BlockPipeline pipeline(stages);
    running = &pipeline;
    pipeline.start();
    const std::string data = test::make_bytes(2 * MiB + 7);
    ASSERT_TRUE(pipeline.accept(data.data(), data.size()));
    {
      std::unique_lock lock(r.mutex);
      ASSERT_TRUE(
          r.wrote.wait_for(lock, std::chrono::seconds(30), [&] { return r.written >= MiB; }));
    }
    {
      std::unique_lock lock(mutex);
      EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] {
        return !reported_at_flush.empty();
      })) << "no flush once a block was written and hashed";
    }
    pipeline.finish();
    EXPECT_TRUE(r.file == data);
    std::lock_guard lock(mutex);
    for (std::size_t k = 0; k < reported_at_flush.size(); ++k)
      EXPECT_GE(reported_at_flush[k], (k + 1) * MiB) << "flush " << k << " covered unhashed bytes";
  });
}

// A flush that takes the disk a while must not hold up the writes behind it: they go on
// past what the ring alone could hold.
TEST(BlockPipeline, WritesGoOnWhileAFlushRuns) {
  expect_returns([] {
    Recorder r;
    BlockPipeline::Stages stages = r.stages();
    const std::uint64_t beyond_the_ring = (BlockPipeline::RING_BLOCKS + 2) * MiB;
    std::atomic<int> flushes = 0;
    bool flush_began = false;  // under r.mutex
    std::atomic<bool> writes_went_on = false;
    stages.flush = [&] {
      if (flushes++ > 0) return;
      std::unique_lock lock(r.mutex);
      flush_began = true;
      r.wrote.notify_all();
      const std::uint64_t at_start = r.written;
      writes_went_on = r.wrote.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return r.written >= at_start + beyond_the_ring; });
    };
    BlockPipeline pipeline(stages);
    pipeline.start();
    const std::string data = test::make_bytes(24 * MiB);
    const std::size_t first = 6 * MiB;  // the first flush is due at 4 MiB
    ASSERT_TRUE(pipeline.accept(data.data(), first));
    {
      std::unique_lock lock(r.mutex);
      ASSERT_TRUE(r.wrote.wait_for(lock, std::chrono::seconds(10), [&] { return flush_began; }));
    }
    ASSERT_TRUE(feed(pipeline, data.substr(first), {MiB / 2}));
    pipeline.finish();
    EXPECT_TRUE(writes_went_on) << "the writes stopped while the flush ran";
    EXPECT_TRUE(r.file == data);
    EXPECT_GE(flushes, 1);
  });
}

// The caller's final flush and the rename follow finish(): a flush still running beside
// them would race the close of the file.
TEST(BlockPipeline, FinishWaitsForAFlushUnderWay) {
  expect_returns([] {
    Recorder r;
    BlockPipeline::Stages stages = r.stages();
    std::mutex mutex;
    std::condition_variable changed;
    bool began = false;      // under mutex
    bool finishing = false;  // under mutex
    std::atomic<bool> done = false;
    stages.flush = [&] {
      std::unique_lock lock(mutex);
      if (began) return;
      began = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return finishing; });
      lock.unlock();
      // Long enough that a finish() which does not wait is back well before this ends.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      done = true;
    };
    BlockPipeline pipeline(stages);
    pipeline.start();
    const std::string data = test::make_bytes(5 * MiB);  // the first flush is due at 4 MiB
    ASSERT_TRUE(pipeline.accept(data.data(), data.size()));
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return began; }));
      finishing = true;
    }
    changed.notify_all();
    pipeline.finish();
    EXPECT_TRUE(done) << "finish() returned while the flush ran";
    EXPECT_TRUE(r.file == data);
  });
}

TEST(BlockPipeline, StopEndsTheHelpersWithWorkStillQueued) {
  expect_returns([] {
    Recorder r;
    BlockPipeline pipeline(r.stages());
    pipeline.start();
    const std::string data = test::make_bytes(3 * MiB + 1);
    ASSERT_TRUE(pipeline.accept(data.data(), data.size()));
    pipeline.stop();  // must return: no thread is left waiting for work
    EXPECT_LE(pipeline.reported_bytes(), 3 * MiB);
  });
}

}  // namespace
}  // namespace lumikon
