#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace lumikon {

// The ".part" file of one download (partial_file_posix.cpp or partial_file_win32.cpp), owned from
// its exclusive creation until it is moved to its final name; if it is never moved, the destructor
// deletes it, but only while its name still leads to this very file. While this object holds it,
// the file is locked: no other download, in this process or another, can open it as a kept
// partial file (flock on POSIX systems, no sharing of writes or deletion on Windows).
class PartialFile {
 public:
  // Creates `path` exclusively, without following a link. Empty when any entry (a dangling
  // link included) already has that name; throws UserFacingError on other failures.
  static std::optional<PartialFile> create_new(const std::filesystem::path& path);
  // Opens for reading and writing the partial file that an earlier run created at `path`,
  // when it is still that file: a regular file reached without a link, of the identity
  // `identity` (file_identity; an empty one matches nothing), with no other name (hard link),
  // that no other download holds, still under `path` once locked. Empty otherwise, and then
  // nothing is touched; `in_use`, if given, tells whether another download holds it. Once
  // open, it is owned as one made by create_new. `before_lock` (test-only) runs between the
  // open and the lock, where the download holding the file may move it to its final name;
  // on Windows the open itself is the lock, and it runs right after.
  using Seam = std::function<void()>;
  static std::optional<PartialFile> open_kept(const std::filesystem::path& path,
                                              const std::string& identity, bool* in_use = nullptr,
                                              const Seam& before_lock = {});

  PartialFile(PartialFile&& other) noexcept
      : path_(std::move(other.path_)),
        handle_(other.handle_),
        open_(other.open_),
        owned_(other.owned_),
        identity_(std::move(other.identity_)),
        direct_(other.direct_.load()),
        sync_fault_(std::move(other.sync_fault_)) {
    other.open_ = false;
    other.owned_ = false;
  }
  PartialFile& operator=(PartialFile&&) = delete;
  ~PartialFile();

  // Sets aside `size` bytes on the disk up front where the file system can: a file that
  // cannot fit fails now rather than near its end, and later writes allocate nothing.
  // Throws only when the file cannot fit; a file system that cannot reserve is fine.
  void reserve(std::uint64_t size);
  // Writes everything at `offset` or throws: a short write is never taken as done. Safe from
  // several threads at once for ranges that do not overlap. Where the file system allows,
  // whole aligned blocks (see DIRECT_ALIGNMENT) go straight to the disk, bypassing the page
  // cache: the data must reach the disk before the rename anyway, and this saves a copy and
  // the flush of a gigabyte of dirty pages at the end. Unaligned writes use the cache; the
  // caller makes sure none of them runs beside another write.
  void write_at(const char* data, std::size_t size, std::uint64_t offset);
  // Starts writing the range back to disk now so that the final flush stays short.
  void start_writeback(std::uint64_t offset, std::uint64_t length) noexcept;
  // Flushes what has been written so far to the disk (data and what the file system needs to
  // find it); throws if that fails. Done now and then during the transfer, so that the final
  // flush finds little left to do.
  void sync_data();
  // Cuts the file to `size` bytes when it is longer; throws when that fails.
  void cut_to(std::uint64_t size);
  // Flushes to the disk and ends the writing; throws if the flush fails. Where a file can be
  // renamed while open (POSIX systems), it stays open, and locked, until it is moved or
  // dropped, so that no other download can take it over in between.
  void sync_and_close();
  // Renames the closed file to `target` unless an entry of that name exists (then false and
  // nothing changes). After success this object owns nothing.
  bool move_to(const std::filesystem::path& target);
  // Closes the file and leaves it where it is, for a later download to take over.
  void keep() noexcept {
    close_quietly();
    owned_ = false;
  }

  const std::filesystem::path& path() const { return path_; }
  // Which file this is (file_identity); empty when the system cannot say.
  std::string identity() const;
  // Its length now; throws when the system cannot say.
  std::uint64_t size() const;
  // Reads `size` bytes at `offset`, fewer only at the end of the file; returns how many.
  // Throws when reading fails.
  std::size_t read_at(char* data, std::size_t size, std::uint64_t offset) const;

  // Test-only: asked after each flush that succeeded (`closing` for the one before the
  // close); an error it returns is taken as that flush's own. The program sets none.
  using SyncFault = std::function<std::error_code(bool closing)>;
  void inject_sync_fault(SyncFault fault) { sync_fault_ = std::move(fault); }

  // Buffers handed to write_all with this alignment, in multiples of it, may skip the cache.
  static constexpr std::size_t DIRECT_ALIGNMENT = 4096;

 private:
#ifdef _WIN32
  using Handle = void*;
#else
  using Handle = int;
#endif
  PartialFile(std::filesystem::path path, Handle handle)
      : path_(std::move(path)), handle_(handle) {}
  void close_quietly() noexcept;
  void remove_if_still_named() noexcept;
  void stop_direct() noexcept;
  std::error_code injected_fault(bool closing) const {
    return sync_fault_ ? sync_fault_(closing) : std::error_code();
  }

  std::filesystem::path path_;
  Handle handle_;
  bool open_ = true;
  bool owned_ = true;
  // Of the file when it was opened; what a removal after the close checks on Windows.
  std::string identity_;
  std::atomic<bool> direct_ = false;
  SyncFault sync_fault_;
};

}  // namespace lumikon
