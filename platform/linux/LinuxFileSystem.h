#pragma once

#include <memory>

#include "platform/FileSystem.h"

namespace ov8::platform {

// The real file system. LockExclusive takes flock() on a companion file named
// "<path>.lock" beside the locked path, so that the locked file itself can be replaced
// (renamed over) while the lock is held. The companion file is created on first use and left
// in place: removing it would let two lockers hold locks on different inodes. Every call opens
// its own file description, so the lock excludes other threads of this process as well as
// other processes. The lock ends when the FileLock is destroyed or the process dies.
std::unique_ptr<FileSystem> NewLinuxFileSystem();

}  // namespace ov8::platform
