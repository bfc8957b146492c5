/*
 * Gives SharedMutex exclusive and shared locking on a Windows slim reader/writer lock kept in the
 * pointer-sized zLock; such a lock is not recursive, so its holder must not lock it again.
 */
#include "platform/SharedMutex.h"

#include "platform/win/WinSupport.h"

namespace ov8::platform {
namespace {

// AsLock reinterprets zLock, so the sizes must match.
static_assert(sizeof(SRWLOCK) == sizeof(void*));

PSRWLOCK AsLock(void** aLock) { return reinterpret_cast<PSRWLOCK>(aLock); }

}  // namespace

void SharedMutex::lock() { ::AcquireSRWLockExclusive(AsLock(&zLock)); }
bool SharedMutex::try_lock() { return ::TryAcquireSRWLockExclusive(AsLock(&zLock)) != 0; }
void SharedMutex::unlock() { ::ReleaseSRWLockExclusive(AsLock(&zLock)); }
void SharedMutex::lock_shared() { ::AcquireSRWLockShared(AsLock(&zLock)); }
bool SharedMutex::try_lock_shared() { return ::TryAcquireSRWLockShared(AsLock(&zLock)) != 0; }
void SharedMutex::unlock_shared() { ::ReleaseSRWLockShared(AsLock(&zLock)); }

}  // namespace ov8::platform
