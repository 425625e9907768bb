// The POSIX side of the one-window lock: where it may live.
#pragma once

#include <sys/types.h>

#include <QString>

namespace lumikon {

// True when `folder` is `owner`'s alone: a folder itself (not a link to one), owned by `owner`,
// open to no one else. Where the runtime folder is not set, Qt falls back to a fixed name in
// the shared temporary folder, which another user may have made first.
bool is_private_folder(const QString& folder, uid_t owner);

// `preferred` when it is `owner`'s private folder; otherwise `fallback`, made for the user
// alone when missing, if that one is private; otherwise empty (no guard).
QString private_folder_for_lock(const QString& preferred, const QString& fallback, uid_t owner);

}  // namespace lumikon
