// Where the system's flush calls cannot be replaced by the test program's own.
#include "sync_calls.hpp"

namespace lumikon::test {

void watch_sync_calls(SyncWatcher) {}

bool sync_calls_watched() { return false; }

}  // namespace lumikon::test
