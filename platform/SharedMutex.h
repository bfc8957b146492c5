#pragma once

#ifndef _WIN32
#include <shared_mutex>
#endif

namespace ov8::platform {

// A reader/writer lock: many readers at once, or one writer. It meets the standard's
// SharedMutex requirements, so std::unique_lock and std::shared_lock work with it. Not
// recursive: a reader must not ask for the write lock.
// On Windows this is a slim reader/writer lock: the std::shared_mutex of mingw-w64's GCC
// (winpthreads' rwlock) lets a writer in beside readers.
class SharedMutex final {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

#ifdef _WIN32
  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  void* zLock = nullptr;  // an SRWLOCK, which starts as a null pointer
#else
  void lock() { zLock.lock(); }
  bool try_lock() { return zLock.try_lock(); }
  void unlock() { zLock.unlock(); }
  void lock_shared() { zLock.lock_shared(); }
  bool try_lock_shared() { return zLock.try_lock_shared(); }
  void unlock_shared() { zLock.unlock_shared(); }

 private:
  std::shared_mutex zLock;
#endif
};

}  // namespace ov8::platform
