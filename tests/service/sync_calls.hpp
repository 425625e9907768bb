#pragma once

// The system's flush calls as the program makes them. On Linux this test program defines
// fsync and fdatasync itself (sync_calls_linux.cpp), so every call the code under test makes
// passes here on its way to the kernel: a test sees the call itself, not only its outcome.
#include <filesystem>
#include <functional>

namespace lumikon::test {

enum class SyncPhase { calling, returned_ok };

// Called on the calling thread, before the call reaches the kernel and once it returned 0.
// `full`: fsync, else fdatasync.
using SyncWatcher =
    std::function<void(const std::filesystem::path& file, bool full, SyncPhase phase)>;

// Watches every flush call from now on; an empty watcher stops.
void watch_sync_calls(SyncWatcher watcher);

// False where the calls cannot be watched (any system but Linux).
bool sync_calls_watched();

}  // namespace lumikon::test
