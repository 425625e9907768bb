#include "service/transfer/block_pipeline.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lumikon {

void BlockPipeline::start() {
  receiving_.take_over();
  for (auto& block : blocks_)
    block.data.reset(static_cast<char*>(::operator new[](BLOCK_SIZE, std::align_val_t{ALIGNMENT})));
  started_ = true;
  if (stages_.flush_interval > 0) flushed_multiples_ = stages_.file_offset / stages_.flush_interval;
  for (auto& writer : writers_) writer = std::thread([this] { run_writer(); });
  hasher_ = std::thread([this] { run_hasher(); });
  if (stages_.flush && stages_.flush_interval > 0)
    flusher_ = std::thread([this] { run_flusher(); });
}

bool BlockPipeline::accept(const char* data, std::size_t size) {
  LUMIKON_ASSERT_OWNER(receiving_);
  while (size > 0) {
    if (!filling_ && !acquire_block()) return false;
    Block& block = blocks_[handed_ % RING_BLOCKS];
    const std::size_t n = std::min(size, BLOCK_SIZE - block.length);
    std::memcpy(block.data.get() + block.length, data, n);
    block.length += n;
    data += n;
    size -= n;
    if (block.length == BLOCK_SIZE) hand_on();
  }
  return true;
}

void BlockPipeline::finish() {
  LUMIKON_ASSERT_OWNER(receiving_);
  if (filling_ && blocks_[handed_ % RING_BLOCKS].length > 0) hand_on();
  {
    std::lock_guard lock(mutex_);
    no_more_ = true;
  }
  wake_all();
  join();
  if (error_) std::rethrow_exception(error_);
}

void BlockPipeline::stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    failed_ = true;
  }
  wake_all();
  join();
}

// Every helper and the receiving thread look again: the end came, or a failure.
void BlockPipeline::wake_all() noexcept {
  write_work_.notify_all();
  hash_work_.notify_all();
  flush_work_.notify_all();
  space_.notify_all();
}

bool BlockPipeline::failed() const {
  std::lock_guard lock(mutex_);
  return error_ != nullptr;
}

void BlockPipeline::rethrow_failure() const {
  std::lock_guard lock(mutex_);
  if (error_) std::rethrow_exception(error_);
}

std::uint64_t BlockPipeline::reported_bytes() const {
  std::lock_guard lock(mutex_);
  return reported_bytes_;
}

bool BlockPipeline::acquire_block() {
  std::unique_lock lock(mutex_);
  space_.wait(lock, [&] { return failed_ || handed_ - retired_ < RING_BLOCKS; });
  if (failed_) return false;
  Block& block = blocks_[handed_ % RING_BLOCKS];
  block.length = 0;
  block.written = false;
  filling_ = true;
  return true;
}

void BlockPipeline::hand_on() {
  {
    std::lock_guard lock(mutex_);
    ++handed_;
    filling_ = false;
  }
  write_work_.notify_one();
  hash_work_.notify_one();
}

void BlockPipeline::fail_with(std::exception_ptr error) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(error);
    failed_ = true;
  }
  wake_all();
}

// A writer thread: takes the next block not yet taken and writes it at its place in the
// file. Only the final block can be partial; it may go through the page cache, so it waits
// until no write of a whole block runs beside it.
void BlockPipeline::run_writer() {
  assert(!receiving_.is_current() && "a stage runs on its own thread");
  try {
    for (;;) {
      std::uint64_t seq = 0;
      Block* block = nullptr;
      {
        std::unique_lock lock(mutex_);
        write_work_.wait(lock, [&] { return failed_ || next_write_ < handed_ || no_more_; });
        if (failed_ || next_write_ >= handed_) return;
        seq = next_write_++;
        block = &blocks_[seq % RING_BLOCKS];
        if (block->length != BLOCK_SIZE) {
          tail_waiting_ = true;
          write_work_.wait(lock, [&] { return failed_ || written_ == seq; });
          if (failed_) return;
        }
      }
      stages_.write(block->data.get(), block->length, seq * BLOCK_SIZE);
      bool wake_tail = false;
      bool wake_flusher = false;
      {
        std::lock_guard lock(mutex_);
        block->written = true;
        while (written_ < handed_ && blocks_[written_ % RING_BLOCKS].written) ++written_;
        retire_locked();
        wake_tail = tail_waiting_;
        wake_flusher = flush_due_locked();
      }
      if (wake_tail) write_work_.notify_all();
      if (wake_flusher) flush_work_.notify_one();
      space_.notify_one();
    }
  } catch (...) {
    fail_with(std::current_exception());
  }
}

void BlockPipeline::run_hasher() {
  assert(!receiving_.is_current() && "a stage runs on its own thread");
  try {
    for (std::uint64_t seq = 0;; ++seq) {
      const Block* block = nullptr;
      {
        std::unique_lock lock(mutex_);
        hash_work_.wait(lock, [&] { return failed_ || seq < handed_ || no_more_; });
        if (failed_ || seq >= handed_) return;
        block = &blocks_[seq % RING_BLOCKS];
      }
      stages_.hash(block->data.get(), block->length);
      bool wake_flusher = false;
      {
        std::lock_guard lock(mutex_);
        hashed_ = seq + 1;
        retire_locked();
        wake_flusher = flush_due_locked();
      }
      if (wake_flusher) flush_work_.notify_one();
      space_.notify_one();
    }
  } catch (...) {
    fail_with(std::current_exception());
  }
}

bool BlockPipeline::flush_due_locked() const {
  return stages_.flush_interval > 0 &&
         (stages_.file_offset + reported_bytes_) / stages_.flush_interval > flushed_multiples_;
}

// The flusher: waits until another multiple of the interval has been written and hashed, so
// that what a flush covers has its digest already, then flushes outside the lock while the
// writers go on.
void BlockPipeline::run_flusher() {
  assert(!receiving_.is_current() && "a stage runs on its own thread");
  try {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        flush_work_.wait(lock, [&] { return failed_ || no_more_ || flush_due_locked(); });
        if (failed_ || no_more_) return;
        flushed_multiples_ = (stages_.file_offset + reported_bytes_) / stages_.flush_interval;
      }
      stages_.flush();
    }
  } catch (...) {
    fail_with(std::current_exception());
  }
}

void BlockPipeline::retire_locked() {
  const std::uint64_t finished = std::min(written_, hashed_);
  while (retired_ < finished) {
    reported_bytes_ += blocks_[retired_ % RING_BLOCKS].length;
    ++retired_;
    stages_.reported(reported_bytes_);
  }
}

void BlockPipeline::join() {
  for (auto& writer : writers_)
    if (writer.joinable()) writer.join();
  if (hasher_.joinable()) hasher_.join();
  if (flusher_.joinable()) flusher_.join();
}

}  // namespace lumikon
