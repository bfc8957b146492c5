/*
 * Keeps an in-memory tree as a sorted map from normalized path to node, where a folder's contents
 * are the entries whose paths lie below it. Each interface method takes the one mutex, normalizes
 * its path, records a call string, then checks existence, failure switches and parents before
 * touching the map, raising EOV8Error for hard failures. Set-up helpers skip recording and
 * switches. Locks are a set of held paths plus a condition variable; each FakeFileLock handle
 * removes its path on destruction and wakes waiters.
 */
#include "platform/testing/FakeFileSystem.h"

#include <algorithm>

#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/PathText.h"

namespace ov8::platform {
namespace {

// Collapses runs of '/' and drops one trailing '/', keeping a lone "/": "/a//b/" becomes "/a/b",
// "//" becomes "/", and an empty path stays empty; "." and ".." are left as given.
std::string Normalize(const std::string& aPath) {
  std::string out;
  for (char c : aPath) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool IsBelow(const std::string& aPath, const std::string& aFolder) {
  if (aPath == aFolder) return true;
  // The separator is appended so a sibling sharing a prefix does not count: "/ab" is not below
  // "/a", "/a/b" is, and every path starting with "/" is below the root.
  std::string prefix = aFolder == "/" ? "/" : aFolder + "/";
  return aPath.compare(0, prefix.size(), prefix) == 0;
}

[[noreturn]] void Fail(const std::string& aOperation, const std::string& aPath,
                       const std::string& aReason) {
  throw EOV8Error(aOperation + " " + aPath + ": " + aReason);
}

}  // namespace

class FakeFileLock final : public FileLock {
 public:
  FakeFileLock(FakeFileSystem& aOwner, std::string aPath)
      : zOwner(aOwner), zPath(std::move(aPath)) {}
  // Releasing through the owner means the FakeFileSystem must outlive every lock handle it gave
  // out; copying is barred so each acquisition is released once.
  ~FakeFileLock() override { zOwner.xxRelease(zPath); }
  FakeFileLock(const FakeFileLock&) = delete;
  FakeFileLock& operator=(const FakeFileLock&) = delete;

 private:
  FakeFileSystem& zOwner;
  std::string zPath;
};

// The root is made a folder up front, so "/" exists and top-level paths have a parent entry.
FakeFileSystem::FakeFileSystem(Clock* aClock) : zClock(aClock) { zNodes["/"].IsDirectory = true; }

std::int64_t FakeFileSystem::xxNowMs() const {
  Clock& clock = zClock != nullptr ? *zClock : Env::Default().GetClock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch())
      .count();
}

void FakeFileSystem::xxRecord(const std::string& aCall) { zCalls.push_back(aCall); }

bool FakeFileSystem::xxUnwritable(const std::string& aPath) const {
  return std::any_of(zUnwritable.begin(), zUnwritable.end(),
                     [&](const std::string& folder) { return IsBelow(aPath, folder); });
}

// Caller must hold zLock. An existing entry settles the answer: true for a folder, false for a
// file in the way.
bool FakeFileSystem::xxMakeDirectories(const std::string& aPath, bool aHonourSwitches) {
  if (aPath.empty()) return false;
  auto found = zNodes.find(aPath);
  if (found != zNodes.end()) return found->second.IsDirectory;
  std::string parent = ParentFolder(aPath);
  // Parents are created first, so when the switch check below refuses this level, the parents made
  // on the way stay in place.
  if (!parent.empty() && !xxMakeDirectories(parent, aHonourSwitches)) return false;
  // Set-up helpers pass false, so a test can build content inside a folder it has marked
  // unwritable.
  if (aHonourSwitches && xxUnwritable(aPath)) return false;
  Node& node = zNodes[aPath];
  node.IsDirectory = true;
  node.ModifiedUnixMs = xxNowMs();
  return true;
}

bool FakeFileSystem::Exists(const std::string& aPath) {
  std::lock_guard guard(zLock);
  std::string path = Normalize(aPath);
  xxRecord("Exists " + path);
  return zNodes.count(path) > 0;
}

bool FakeFileSystem::IsDirectory(const std::string& aPath) {
  std::lock_guard guard(zLock);
  std::string path = Normalize(aPath);
  xxRecord("IsDirectory " + path);
  auto found = zNodes.find(path);
  return found != zNodes.end() && found->second.IsDirectory;
}

bool FakeFileSystem::CreateDirectories(const std::string& aPath) {
  std::lock_guard guard(zLock);
  std::string path = Normalize(aPath);
  xxRecord("CreateDirectories " + path);
  return xxMakeDirectories(path, true);
}

std::optional<std::string> FakeFileSystem::ReadFile(const std::string& aPath) {
  std::lock_guard guard(zLock);
  std::string path = Normalize(aPath);
  xxRecord("ReadFile " + path);
  auto found = zNodes.find(path);
  if (found == zNodes.end()) return std::nullopt;
  // A folder fails before the unreadable switch is consulted, so a folder marked unreadable still
  // reports "Is a directory".
  if (found->second.IsDirectory) Fail("Unable to read", path, "Is a directory");
  if (zUnreadable.count(path) > 0) Fail("Unable to open", path, "Permission denied");
  return found->second.Content;
}

void FakeFileSystem::ReplaceFile(const std::string& aPath, const std::string& aContent,
                                 const ReplaceOptions& /*aOptions*/) {
  // The options are ignored; replacing is a plain overwrite through the same path as appending.
  xxWriteFile("ReplaceFile", aPath, aContent, false);
}

void FakeFileSystem::AppendFile(const std::string& aPath, const std::string& aContent) {
  xxWriteFile("AppendFile", aPath, aContent, true);
}

void FakeFileSystem::xxWriteFile(const char* aMethod, const std::string& aPath,
                                 const std::string& aContent, bool aAppend) {
  std::lock_guard guard(zLock);
  std::string path = Normalize(aPath);
  xxRecord(std::string(aMethod) + " " + path);
  // Checks run in a fixed order and the first failure wins: a switch, then a missing or non-folder
  // parent, then a folder at the path.
  if (xxUnwritable(path)) Fail("Unable to write", path, "Permission denied");
  auto parent = zNodes.find(ParentFolder(path));
  if (parent == zNodes.end() || !parent->second.IsDirectory) {
    Fail("Unable to write", path, "No such file or directory");
  }
  auto found = zNodes.find(path);
  if (found != zNodes.end() && found->second.IsDirectory) {
    Fail("Unable to replace", path, "Is a directory");
  }
  // operator[] creates a file node when none exists, so appending to a new file yields just
  // aContent.
  Node& node = zNodes[path];
  node.Content = aAppend ? node.Content + aContent : aContent;
  node.ModifiedUnixMs = xxNowMs();
}

bool FakeFileSystem::RemoveFile(const std::string& aPath) {
  std::lock_guard guard(zLock);
  std::string path = Normalize(aPath);
  xxRecord("RemoveFile " + path);
  auto found = zNodes.find(path);
  // Missing entries, folders and unwritable files answer false instead of raising.
  if (found == zNodes.end() || found->second.IsDirectory || xxUnwritable(path)) return false;
  zNodes.erase(found);
  return true;
}

void FakeFileSystem::Rename(const std::string& aFrom, const std::string& aTo) {
  std::lock_guard guard(zLock);
  std::string from = Normalize(aFrom);
  std::string to = Normalize(aTo);
  xxRecord("Rename " + from + " " + to);
  auto found = zNodes.find(from);
  if (found == zNodes.end())
    Fail("Unable to rename " + from + " to", to, "No such file or directory");
  if (xxUnwritable(from) || xxUnwritable(to)) {
    Fail("Unable to rename " + from + " to", to, "Permission denied");
  }
  if (zNodes.count(ParentFolder(to)) == 0) {
    Fail("Unable to rename " + from + " to", to, "No such file or directory");
  }
  Node moved = found->second;
  // A folder moves with everything below it.
  std::vector<std::pair<std::string, Node>> below;
  for (auto it = zNodes.begin(); it != zNodes.end();) {
    if (it->first != from && IsBelow(it->first, from)) {
      // Each descendant keeps its suffix under the new prefix: moving "/a" to "/b" turns "/a/x/y"
      // into "/b/x/y".
      below.emplace_back(to + it->first.substr(from.size()), it->second);
      it = zNodes.erase(it);
    } else {
      ++it;
    }
  }
  zNodes.erase(from);
  // Whatever already sits at the target or at a rewritten descendant path is overwritten.
  zNodes[to] = moved;
  for (auto& [path, node] : below) zNodes[path] = node;
}

std::vector<DirEntry> FakeFileSystem::ListDirectory(const std::string& aPath) {
  std::lock_guard guard(zLock);
  std::string path = Normalize(aPath);
  xxRecord("ListDirectory " + path);
  std::vector<DirEntry> entries;
  auto found = zNodes.find(path);
  if (found == zNodes.end() || !found->second.IsDirectory) return entries;
  // Every entry in the map is scanned and kept when its parent is exactly this folder, so listing
  // costs time in the total entry count and comes out in path order; a missing path or a file
  // lists as empty.
  for (const auto& [name, node] : zNodes) {
    if (name == path || ParentFolder(name) != path) continue;
    DirEntry entry;
    entry.Name = LastComponent(name);
    entry.IsDirectory = node.IsDirectory;
    entry.Size = node.IsDirectory ? 0 : node.Content.size();
    entry.ModifiedUnixMs = node.ModifiedUnixMs;
    entries.push_back(entry);
  }
  return entries;
}

std::optional<DirEntry> FakeFileSystem::Stat(const std::string& aPath) {
  std::lock_guard guard(zLock);
  std::string path = Normalize(aPath);
  xxRecord("Stat " + path);
  auto found = zNodes.find(path);
  if (found == zNodes.end()) return std::nullopt;
  DirEntry entry;
  entry.Name = LastComponent(path);
  entry.IsDirectory = found->second.IsDirectory;
  entry.Size = entry.IsDirectory ? 0 : found->second.Content.size();
  entry.ModifiedUnixMs = found->second.ModifiedUnixMs;
  return entry;
}

void FakeFileSystem::SetModifiedTime(const std::string& aPath, std::int64_t aUnixMs) {
  std::lock_guard guard(zLock);
  std::string path = Normalize(aPath);
  xxRecord("SetModifiedTime " + path);
  auto found = zNodes.find(path);
  // Folders are refused with the same message as missing paths; the switch is checked only once
  // the file is known to exist.
  if (found == zNodes.end() || found->second.IsDirectory) {
    Fail("Unable to set the time of", path, "No such file or directory");
  }
  if (xxUnwritable(path)) Fail("Unable to set the time of", path, "Permission denied");
  found->second.ModifiedUnixMs = aUnixMs;
}

std::unique_ptr<FileLock> FakeFileSystem::LockExclusive(const std::string& aPath,
                                                        std::chrono::milliseconds aWait) {
  // A unique_lock is needed because the condition variable releases the mutex while waiting,
  // letting other calls, releases included, proceed.
  std::unique_lock guard(zLock);
  std::string path = Normalize(aPath);
  xxRecord("LockExclusive " + path);
  // Recorded as passed, before the clamp below and whether or not the lock is won.
  zLastLockWait = aWait;
  // A negative wait is clamped to zero, making a single check; wait_for returns the predicate's
  // last value, so a timeout gives nullptr. The wait is real time, not the fake clock.
  if (!zLockReleased.wait_for(guard, std::max(aWait, aWait.zero()),
                              [&] { return zHeldLocks.count(path) == 0; }))
    return nullptr;
  zHeldLocks.insert(path);
  return std::make_unique<FakeFileLock>(*this, path);
}

std::unique_ptr<FileLock> FakeFileSystem::HoldLock(const std::string& aPath) {
  std::unique_lock guard(zLock);
  std::string path = Normalize(aPath);
  // Waits with no limit, so if the path is already held this blocks until that handle is
  // destroyed.
  zLockReleased.wait(guard, [&] { return zHeldLocks.count(path) == 0; });
  zHeldLocks.insert(path);
  return std::make_unique<FakeFileLock>(*this, path);
}

std::chrono::milliseconds FakeFileSystem::LastLockWait() const {
  std::lock_guard guard(zLock);
  return zLastLockWait;
}

bool FakeFileSystem::RemoveOldLockFile(const std::string& aPath) {
  std::lock_guard guard(zLock);
  // Targets the entry named aPath plus ".lock", while the call is recorded under aPath without the
  // suffix.
  std::string path = Normalize(aPath) + ".lock";
  xxRecord("RemoveOldLockFile " + Normalize(aPath));
  auto found = zNodes.find(path);
  if (found == zNodes.end() || found->second.IsDirectory || xxUnwritable(path)) return false;
  zNodes.erase(found);
  return true;
}

// Takes zLock itself, so a handle must not be destroyed by a thread already holding zLock;
// notifying after unlocking lets woken waiters take the mutex at once.
void FakeFileSystem::xxRelease(const std::string& aPath) {
  {
    std::lock_guard guard(zLock);
    zHeldLocks.erase(aPath);
  }
  zLockReleased.notify_all();
}

void FakeFileSystem::AddFile(const std::string& aPath, const std::string& aContent) {
  std::lock_guard guard(zLock);
  std::string path = Normalize(aPath);
  std::string parent = ParentFolder(path);
  if (!parent.empty()) xxMakeDirectories(parent, false);
  // Any existing entry is overwritten and marked as a file, even if it was a folder.
  Node& node = zNodes[path];
  node.IsDirectory = false;
  node.Content = aContent;
  node.ModifiedUnixMs = xxNowMs();
}

void FakeFileSystem::AddDirectory(const std::string& aPath) {
  std::lock_guard guard(zLock);
  xxMakeDirectories(Normalize(aPath), false);
}

void FakeFileSystem::SetModified(const std::string& aPath, std::int64_t aUnixMs) {
  std::lock_guard guard(zLock);
  auto found = zNodes.find(Normalize(aPath));
  // Unlike SetModifiedTime, a missing path is ignored silently and folders can be given a time.
  if (found != zNodes.end()) found->second.ModifiedUnixMs = aUnixMs;
}

std::optional<std::string> FakeFileSystem::Content(const std::string& aPath) const {
  std::lock_guard guard(zLock);
  auto found = zNodes.find(Normalize(aPath));
  if (found == zNodes.end() || found->second.IsDirectory) return std::nullopt;
  return found->second.Content;
}

void FakeFileSystem::SetUnwritable(const std::string& aPath, bool aUnwritable) {
  std::lock_guard guard(zLock);
  if (aUnwritable) {
    // Stored normalized to match the normalized paths that IsBelow receives; marking a folder
    // covers everything under it.
    zUnwritable.insert(Normalize(aPath));
  } else {
    zUnwritable.erase(Normalize(aPath));
  }
}

void FakeFileSystem::SetUnreadable(const std::string& aPath, bool aUnreadable) {
  std::lock_guard guard(zLock);
  if (aUnreadable) {
    zUnreadable.insert(Normalize(aPath));
  } else {
    zUnreadable.erase(Normalize(aPath));
  }
}

std::vector<std::string> FakeFileSystem::Calls() const {
  std::lock_guard guard(zLock);
  return zCalls;
}

void FakeFileSystem::ClearCalls() {
  std::lock_guard guard(zLock);
  zCalls.clear();
}

int FakeFileSystem::CallCount(const std::string& aMethod) const {
  std::lock_guard guard(zLock);
  // The trailing space makes this a whole-name match: "Stat" counts "Stat /a" but not a call whose
  // name only begins with "Stat".
  std::string prefix = aMethod + " ";
  return static_cast<int>(std::count_if(zCalls.begin(), zCalls.end(), [&](const std::string& c) {
    return c.compare(0, prefix.size(), prefix) == 0;
  }));
}

}  // namespace ov8::platform
