#pragma once

#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max stay usable
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace lumikon {

// Owns one system handle and closes it when it goes; moved, never copied. `Traits` names the
// handle type, its empty value, and how it is closed.
template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(Handle handle) noexcept : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Handle get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return Traits::valid(handle_); }

  // Gives the handle up without closing it.
  Handle release() noexcept { return std::exchange(handle_, Traits::EMPTY); }
  void reset(Handle handle = Traits::EMPTY) noexcept {
    const Handle old = std::exchange(handle_, handle);
    if (Traits::valid(old)) Traits::close(old);
  }
  // Closes now, for callers that must know: a write the system deferred may fail only here.
  // True for an empty handle.
  bool close() noexcept {
    const Handle old = release();
    return !Traits::valid(old) || Traits::close(old);
  }

 private:
  Handle handle_ = Traits::EMPTY;
};

#ifdef _WIN32
struct WinHandleTraits {
  using Handle = HANDLE;
  static inline const Handle EMPTY = INVALID_HANDLE_VALUE;
  // CreateFile's failure is INVALID_HANDLE_VALUE, most other calls' is null.
  static bool valid(Handle h) noexcept { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static bool close(Handle h) noexcept { return CloseHandle(h) != 0; }
};
using WinHandle = UniqueHandle<WinHandleTraits>;
#else
struct FdTraits {
  using Handle = int;
  static constexpr Handle EMPTY = -1;
  static bool valid(Handle fd) noexcept { return fd >= 0; }
  static bool close(Handle fd) noexcept { return ::close(fd) == 0; }
};
using UniqueFd = UniqueHandle<FdTraits>;
#endif

}  // namespace lumikon
