#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/FileSystem.h"

namespace ov8::platform {

// Cross-process locks as flock() on files in the private runtime folder (LinuxRuntimeFolder.h),
// which only the engine's account and root can enter: nobody else can open a lock file, so
// nobody else can hold one. Each lock file is named after the locked path (its base name and a
// hash of its absolute path), mode 0600; one that root makes in a folder systemd handed to
// the service's account is given to that account, so the service can still take it. The
// holder removes the file when it lets go; a waiter that locked a removed file sees that it
// is no longer at its name and tries again. Every call opens its own file description, so
// the lock excludes other threads of this process as well as other processes.
//
// LockFileExclusive tries without blocking and again after short pauses until aWait has
// passed: nullptr when the lock was not had by then. Raises EOV8Error when the lock folder
// or file cannot be used.
std::unique_ptr<FileLock> LockFileExclusive(const std::string& aPath,
                                            std::chrono::milliseconds aWait);

// Where the lock of aPath lives; for tests.
std::string LockFilePath(const std::string& aPath);

// Removes "<aPath>.lock", the lock file that older builds kept beside the locked file, when
// it is a regular file (never through or at a link). True when one was removed.
bool RemoveOldLockFile(const std::string& aPath);

}  // namespace ov8::platform
