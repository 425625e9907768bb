#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "common/thread_owner.hpp"

namespace lumikon {

inline constexpr std::size_t BLOCK_SIZE = 1048576;

// Blocks of 1 MiB travel from the thread that receives the bytes, which only fills them, to
// writer threads and a hasher thread. Each block is written once and hashed once, in order
// of arrival for the hash, and reported once both are done, in order; a small ring keeps
// memory flat whatever the file's size, and the receiving thread never waits in write().
// Two writes are in flight at a time: a disk takes them faster than one after the other.
// A flusher thread, when asked for, flushes what has been written now and then, beside the
// writers: a writer that waited for the disk's flush would hold up the ring behind it.
class BlockPipeline {
 public:
  // What happens to each block. `write` runs on a writer thread, at most WRITERS at once for
  // ranges that never overlap; only the final block can be partial, and it is written alone,
  // after every earlier block. `hash` runs on the hasher thread, block after block in order.
  // `reported` runs under the pipeline's lock, with the running total of bytes both written
  // and hashed, once per block, in order. `flush` (optional) runs on the flusher thread, one
  // call at a time, each time the bytes written and hashed without a gap, counted from the
  // file's start (`file_offset` is where the pipeline's first byte lies), have passed another
  // multiple of `flush_interval` (several multiples passed while the previous flush ran make
  // one call); never after finish() has returned, which does not wait for a flush that is due
  // but not begun: the caller's final flush covers it. A stage that throws ends the pipeline:
  // the exception comes back from finish() or rethrow_failure().
  struct Stages {
    std::function<void(const char* data, std::size_t size, std::uint64_t offset)> write;
    std::function<void(const char* data, std::size_t size)> hash;
    std::function<void(std::uint64_t total)> reported;
    std::function<void()> flush;
    std::uint64_t flush_interval = 0;  // 0: no flushes
    // A resumption starts in the middle of the file: its flushes fall where a single attempt's
    // would, so a line that breaks more often than the interval still gets its bytes recorded.
    std::uint64_t file_offset = 0;
  };

  static constexpr std::size_t WRITERS = 2;
  // Enough for both writers, the hasher and the block being filled; more measured no better.
  static constexpr std::size_t RING_BLOCKS = 6;
  // Blocks are aligned so that whole blocks may bypass the page cache.
  static constexpr std::size_t ALIGNMENT = 4096;

  explicit BlockPipeline(Stages stages) : stages_(std::move(stages)) {}
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;
  ~BlockPipeline() { stop(); }

  // Allocates the ring and starts the helper threads.
  void start();
  bool started() const { return started_; }

  // Receiving thread: copies the bytes into blocks; false once a helper thread has failed.
  bool accept(const char* data, std::size_t size);

  // Receiving thread, after the last byte: hands on the final partial block, waits for every
  // block to be written, hashed and reported, and rethrows a stage's failure.
  void finish();

  // Ends the helper threads at once; what was not yet reported never will be.
  void stop() noexcept;

  bool failed() const;
  void rethrow_failure() const;

  // Bytes written, hashed and reported so far; exact once finish() has returned.
  std::uint64_t reported_bytes() const;

 private:
  struct AlignedDelete {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{ALIGNMENT}); }
  };
  struct Block {
    std::unique_ptr<char[], AlignedDelete> data;
    std::size_t length = 0;
    bool written = false;
  };

  bool acquire_block();
  void hand_on();
  void fail_with(std::exception_ptr error) noexcept;
  void wake_all() noexcept;
  void run_writer();
  void run_hasher();
  void run_flusher();
  void retire_locked();
  bool flush_due_locked() const;
  void join();

  const Stages stages_;
  std::array<Block, RING_BLOCKS> blocks_;
  bool started_ = false;

  mutable std::mutex mutex_;
  std::condition_variable write_work_;  // a block was handed on or written, or the end came
  std::condition_variable hash_work_;   // a block was handed on, or the end came
  std::condition_variable space_;       // a block was retired, or a failure
  std::condition_variable flush_work_;  // more was reported, or the end came
  std::uint64_t handed_ = 0;
  std::uint64_t next_write_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t hashed_ = 0;
  std::uint64_t retired_ = 0;
  std::uint64_t flushed_multiples_ =
      0;  // of flush_interval in the file, as of the last flush's start
  bool no_more_ = false;
  bool failed_ = false;
  bool tail_waiting_ = false;
  std::exception_ptr error_;
  bool filling_ = false;              // receiving thread only
  ThreadOwner receiving_;             // the thread that started the pipeline
  std::uint64_t reported_bytes_ = 0;  // under mutex_
  std::array<std::thread, WRITERS> writers_;
  std::thread hasher_;
  std::thread flusher_;
};

}  // namespace lumikon
