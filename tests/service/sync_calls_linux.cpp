// fsync and fdatasync of this test program: the watcher is told, then the kernel is asked.
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "sync_calls.hpp"

namespace lumikon::test {
namespace {

std::mutex watcher_mutex;
SyncWatcher watcher;

std::filesystem::path path_of(int fd) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::filesystem::path(std::string(target, static_cast<std::size_t>(n)))
               : std::filesystem::path();
}

int watched_call(int fd, bool full) {
  SyncWatcher told;
  {
    const std::lock_guard lock(watcher_mutex);
    told = watcher;
  }
  const std::filesystem::path file = told ? path_of(fd) : std::filesystem::path();
  if (told) told(file, full, SyncPhase::calling);
  const int result = static_cast<int>(::syscall(full ? SYS_fsync : SYS_fdatasync, fd));
  if (told && result == 0) told(file, full, SyncPhase::returned_ok);
  return result;
}

}  // namespace

void watch_sync_calls(SyncWatcher w) {
  const std::lock_guard lock(watcher_mutex);
  watcher = std::move(w);
}

bool sync_calls_watched() { return true; }

}  // namespace lumikon::test

extern "C" int fsync(int fd) { return lumikon::test::watched_call(fd, true); }
extern "C" int fdatasync(int fd) { return lumikon::test::watched_call(fd, false); }
