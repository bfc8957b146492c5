#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Env.h"
#include "platform/FileSystem.h"

namespace ov8::platform {

// An in-memory file system for tests. Paths are taken as given, with runs of "/" and a
// trailing "/" ignored; "/" always exists. Writing a file needs its folder to exist, as on a
// real disk. Modification times come from the clock given (Env::Default().GetClock() when none).
// Thread-safe; LockExclusive really keeps other lockers of the same path waiting, each for
// the time it allows (real time, whatever the clock).
class FakeFileSystem final : public FileSystem {
 public:
  explicit FakeFileSystem(Clock* aClock = nullptr);

  bool Exists(const std::string& aPath) override;
  bool IsDirectory(const std::string& aPath) override;
  bool CreateDirectories(const std::string& aPath) override;
  std::optional<std::string> ReadFile(const std::string& aPath) override;
  void ReplaceFile(const std::string& aPath, const std::string& aContent,
                   const ReplaceOptions& aOptions = {}) override;
  void AppendFile(const std::string& aPath, const std::string& aContent) override;
  bool RemoveFile(const std::string& aPath) override;
  void Rename(const std::string& aFrom, const std::string& aTo) override;
  std::vector<DirEntry> ListDirectory(const std::string& aPath) override;
  std::optional<DirEntry> Stat(const std::string& aPath) override;
  void SetModifiedTime(const std::string& aPath, std::int64_t aUnixMs) override;
  std::unique_ptr<FileLock> LockExclusive(const std::string& aPath,
                                          std::chrono::milliseconds aWait) override;
  bool RemoveOldLockFile(const std::string& aPath) override;

  // Set-up helpers; they create missing parent folders and are not recorded as calls.
  void AddFile(const std::string& aPath, const std::string& aContent);
  void AddDirectory(const std::string& aPath);
  void SetModified(const std::string& aPath, std::int64_t aUnixMs);
  // Holds the lock of aPath, as another process would, until the result is destroyed (not
  // recorded).
  std::unique_ptr<FileLock> HoldLock(const std::string& aPath);
  // The wait that the latest LockExclusive call allowed.
  std::chrono::milliseconds LastLockWait() const;
  // The file's content, or nullopt (not recorded).
  std::optional<std::string> Content(const std::string& aPath) const;

  // Failure switches. An unwritable path, and everything below it, refuses to be created,
  // written, replaced, renamed to or from, or removed. An unreadable file raises on reading.
  void SetUnwritable(const std::string& aPath, bool aUnwritable = true);
  void SetUnreadable(const std::string& aPath, bool aUnreadable = true);

  // Every call made through the FileSystem interface, as "<Method> <path>" (Rename:
  // "Rename <from> <to>"), oldest first.
  std::vector<std::string> Calls() const;
  void ClearCalls();
  // How many of the recorded calls were aMethod.
  int CallCount(const std::string& aMethod) const;

 private:
  struct Node {
    bool IsDirectory = false;
    std::string Content;
    std::int64_t ModifiedUnixMs = 0;
  };

  void xxRecord(const std::string& aCall);
  void xxWriteFile(const char* aMethod, const std::string& aPath, const std::string& aContent,
                   bool aAppend);
  bool xxUnwritable(const std::string& aPath) const;
  bool xxMakeDirectories(const std::string& aPath, bool aHonourSwitches);
  std::int64_t xxNowMs() const;
  void xxRelease(const std::string& aPath);

  Clock* zClock;
  mutable std::mutex zLock;
  std::map<std::string, Node> zNodes;
  std::set<std::string> zUnwritable;
  std::set<std::string> zUnreadable;
  std::vector<std::string> zCalls;
  std::condition_variable zLockReleased;
  std::set<std::string> zHeldLocks;
  std::chrono::milliseconds zLastLockWait{0};

  friend class FakeFileLock;
};

}  // namespace ov8::platform
