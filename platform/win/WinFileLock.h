#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/FileSystem.h"

namespace ov8::platform {

// Cross-process locks as LockFileEx on files in a private lock folder,
// "OV8_ZTWLAPIservice\Locks" under the common data folder, open to the system account,
// administrators and its maker only, for the service and elevated processes; a process that
// cannot use it (not elevated) takes the same folder under its own local application data. A
// lock folder that is a reparse point or belongs to someone else is refused. Lock files are named
// after the locked path (its base name and a hash of its full path) and stay in the lock folder.
// Taken with LOCKFILE_FAIL_IMMEDIATELY, again after short pauses until aWait has passed;
// nullptr when not had by then.
std::unique_ptr<FileLock> WinLockFileExclusive(const std::string& aPath,
                                               std::chrono::milliseconds aWait);

// Removes "<aPath>.lock" left beside the file by older builds, when it is a plain file.
bool WinRemoveOldLockFile(const std::string& aPath);

}  // namespace ov8::platform
