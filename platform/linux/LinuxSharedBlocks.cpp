// Named shared blocks as files under the runtime folder, mapped with mmap. The layout of the
// folder entries and the locking rules are described in doc/shared-block.md.
#include "platform/linux/LinuxSharedBlocks.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>

#include "platform/SystemError.h"
#include "platform/linux/LinuxError.h"
#include "platform/linux/LinuxRuntimeFolder.h"
#include "platform/linux/LinuxSupport.h"

namespace ov8::platform {

namespace {

using linux_support::FindRuntimeFolder;
using linux_support::OpenRuntimeFolder;
using linux_support::RuntimeFolder;
using linux_support::UniqueFd;

// How long TerminateHolder waits for the killed process to be gone, so that its lock is free
// when the caller looks again.
constexpr int kTerminateWaitMs = 5000;

// The C library's declarations of these two lack C linkage in C++; the calls are plain.
int PidfdOpen(pid_t aPid) { return static_cast<int>(::syscall(SYS_pidfd_open, aPid, 0)); }
int PidfdKill(int aPidfd) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, aPidfd, SIGKILL, nullptr, 0));
}

bool IsValidName(const std::string& aName) {
  return !aName.empty() && aName != "." && aName != ".." && aName.find('/') == std::string::npos &&
         aName.find('\0') == std::string::npos;
}

// The link's text, read relative to its folder; empty when it is no link or too long.
std::string ReadLinkAt(int aFolder, const std::string& aName) {
  std::vector<char> buffer(4096);
  ssize_t length = ::readlinkat(aFolder, aName.c_str(), buffer.data(), buffer.size());
  if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

bool SameFile(const struct stat& aOne, const struct stat& aOther) {
  return aOne.st_dev == aOther.st_dev && aOne.st_ino == aOther.st_ino;
}

// Removes the name aName in aFolder when it still is the entry seen (a stale block may have
// been replaced meanwhile). Only the name goes: unlinkat never follows a link.
bool RemoveEntry(int aFolder, const std::string& aName, const struct stat& aSeen) {
  struct stat now {};
  return ::fstatat(aFolder, aName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(now, aSeen) && ::unlinkat(aFolder, aName.c_str(), 0) == 0;
}

// A /F file: its folder, opened, and its name in it.
struct BackingFile {
  UniqueFd Folder;
  std::string Name;
};

BackingFile OpenBackingFolder(const std::string& aPath, const char* aLabel) {
  const std::size_t slash = aPath.rfind('/');
  const std::string folder = slash == 0 ? "/" : aPath.substr(0, slash);
  BackingFile backing{UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                      aPath.substr(slash + 1)};
  if (!backing.Folder.Valid()) ThrowSystemError(aLabel, "", errno);
  return backing;
}

// Removes the /F file that aOpen has open, when this account made it: a link of someone
// else's never costs anyone the file it points to.
void RemoveBackingFile(const std::string& aPath, int aOpen, uid_t aLinkOwner) {
  struct stat opened {};
  if (::fstat(aOpen, &opened) != 0 || opened.st_uid != ::geteuid() || aLinkOwner != ::geteuid())
    return;
  try {
    BackingFile backing = OpenBackingFolder(aPath, kBlockOpenLabel);
    RemoveEntry(backing.Folder.Get(), backing.Name, opened);
  } catch (const EOV8Error&) {
  }
}

// The process that holds an exclusive flock on the file (dev, inode), from /proc/locks.
std::optional<std::uint32_t> FlockHolder(dev_t aDevice, ino_t aInode) {
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(aDevice), minor(aDevice),
                static_cast<unsigned long>(aInode));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF"; waiting requests carry "->".
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    fields >> number >> kind;
    if (kind != "FLOCK") continue;
    fields >> mode >> access >> pid >> file;
    if (access != "WRITE" || file != wanted) continue;
    long value = std::strtol(pid.c_str(), nullptr, 10);
    if (value > 0) return static_cast<std::uint32_t>(value);
  }
  return std::nullopt;
}

std::string AccountName(uid_t aUid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(aUid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return std::to_string(aUid);
}

std::string GroupName(gid_t aGid) {
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(aGid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->gr_name;
  return std::to_string(aGid);
}

class LinuxSharedBlock final : public SharedBlock {
 public:
  // Takes the open, checked file. The creator's name in aFolder and its /F file go on
  // destruction, each only while it still is the entry this block made.
  LinuxSharedBlock(UniqueFd aFd, UniqueFd aFolder, std::string aName, BackingFile aBacking,
                   std::string aBackingPath, bool aCreator)
      : zFd(std::move(aFd)),
        zFolder(std::move(aFolder)),
        zName(std::move(aName)),
        zBacking(std::move(aBacking)),
        zBackingPath(std::move(aBackingPath)),
        zCreator(aCreator) {
    void* map = ::mmap(nullptr, kSharedBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, zFd.Get(), 0);
    if (map == MAP_FAILED) ThrowSystemError("MapViewOfFile", "", errno);
    zMap = static_cast<std::uint8_t*>(map);
    if (zCreator) ::fstat(zFd.Get(), &zCreatedAs);
  }

  LinuxSharedBlock(const LinuxSharedBlock&) = delete;
  LinuxSharedBlock& operator=(const LinuxSharedBlock&) = delete;

  ~LinuxSharedBlock() override {
    if (zCreator) {
      // Remove the name while the lock is still held, so nobody sees it stale meanwhile.
      struct stat seen {};
      if (::fstatat(zFolder.Get(), zName.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0) {
        bool ours = zBackingPath.empty() ? SameFile(seen, zCreatedAs)
                                         : S_ISLNK(seen.st_mode) && seen.st_uid == ::geteuid() &&
                                               ReadLinkAt(zFolder.Get(), zName) == zBackingPath;
        if (ours) RemoveEntry(zFolder.Get(), zName, seen);
      }
      if (zBacking.Folder.Valid()) RemoveEntry(zBacking.Folder.Get(), zBacking.Name, zCreatedAs);
    }
    ::munmap(zMap, kSharedBlockSize);
  }

  void Read(std::size_t aOffset, std::span<std::uint8_t> aOut) const override {
    CheckRange(aOffset, aOut.size());
    std::lock_guard<std::mutex> lock(zAccess);
    std::memcpy(aOut.data(), zMap + aOffset, aOut.size());
  }

  void Write(std::size_t aOffset, std::span<const std::uint8_t> aIn) override {
    CheckRange(aOffset, aIn.size());
    std::lock_guard<std::mutex> lock(zAccess);
    std::memcpy(zMap + aOffset, aIn.data(), aIn.size());
  }

  std::optional<std::uint32_t> LockHolder() const override {
    struct stat st {};
    if (::fstat(zFd.Get(), &st) != 0) return std::nullopt;
    return FlockHolder(st.st_dev, st.st_ino);
  }

  void TerminateHolder(std::uint32_t aProcessId) override {
    auto holder = LockHolder();
    if (!holder || *holder != aProcessId) throw NotTheLockHolder(aProcessId);
    UniqueFd process(PidfdOpen(static_cast<pid_t>(aProcessId)));
    if (!process.Valid()) ThrowSystemError(kBlockKillLabel, "", errno);
    // The id may have been reused between the two looks; with the process pinned by its
    // descriptor, a second look settles it.
    holder = LockHolder();
    if (!holder || *holder != aProcessId) throw NotTheLockHolder(aProcessId);
    if (PidfdKill(process.Get()) != 0) ThrowSystemError(kBlockKillLabel, "", errno);
    struct pollfd gone {
      process.Get(), POLLIN, 0
    };
    while (::poll(&gone, 1, kTerminateWaitMs) < 0 && errno == EINTR) {
    }
  }

  SharedBlockSecurity Security() const override {
    struct stat st {};
    if (::fstat(zFd.Get(), &st) != 0) ThrowSystemError(kBlockSecurityLabel, "", errno);
    SharedBlockSecurity result;
    result.OwnerId = st.st_uid;
    result.GroupId = st.st_gid;
    result.OwnerName = AccountName(st.st_uid);
    result.GroupName = GroupName(st.st_gid);
    return result;
  }

 private:
  static void CheckRange(std::size_t aOffset, std::size_t aSize) {
    if (aOffset > kSharedBlockSize || aSize > kSharedBlockSize - aOffset)
      throw EOV8Error("shared block access outside the block");
  }

  UniqueFd zFd;      // holds the instance lock when zCreator
  UniqueFd zFolder;  // the creator's: the folder of the block's name
  std::string zName;
  BackingFile zBacking;      // the creator's /F file; no folder when the block is the name itself
  std::string zBackingPath;  // the /F file's path, the text of the link at the name
  bool zCreator = false;
  struct stat zCreatedAs {};  // the created file, to remove only our own entries
  std::uint8_t* zMap = nullptr;
  // The engine's stop watcher reads the block while its run loop writes it: within one
  // process every copy is whole.
  mutable std::mutex zAccess;
};

// Opens aPath (relative to aAt) without following a link and checks that it can be a block
// of aOwner. A file of someone else raises, or sets aForeign when given.
UniqueFd OpenChecked(int aAt, const std::string& aPath, uid_t aOwner, bool* aForeign = nullptr) {
  UniqueFd fd(::openat(aAt, aPath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return fd;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) ThrowSystemError(kBlockOpenLabel, "", errno);
  if (!S_ISREG(st.st_mode)) throw ESystemError(kBlockOpenLabel, aPath + " is not a shared block");
  if (st.st_uid != aOwner && aForeign != nullptr) {
    *aForeign = true;
    return UniqueFd();
  }
  if (st.st_uid != aOwner)
    throw ESystemError(kBlockOpenLabel,
                       aPath + " belongs to another account (" + AccountName(st.st_uid) + ")");
  if (st.st_size != static_cast<off_t>(kSharedBlockSize))
    throw ESystemError(kBlockOpenLabel, aPath + " is not a shared block (wrong size)");
  return fd;
}

// Gives a new, locked, zero-filled file its size.
void Prepare(const UniqueFd& aFd, const char* aLabel) {
  if (::fchmod(aFd.Get(), 0600) != 0) ThrowSystemError(aLabel, "", errno);
  if (::flock(aFd.Get(), LOCK_EX | LOCK_NB) != 0) ThrowSystemError(aLabel, "", errno);
  if (::ftruncate(aFd.Get(), static_cast<off_t>(kSharedBlockSize)) != 0)
    ThrowSystemError(aLabel, "", errno);
}

}  // namespace

std::unique_ptr<SharedBlock> LinuxSharedBlocks::Open(const std::string& aName) {
  if (!IsValidName(aName)) return nullptr;
  const RuntimeFolder folder = FindRuntimeFolder(aName);
  UniqueFd dir = OpenRuntimeFolder(folder, kBlockOpenLabel, false);
  if (!dir.Valid()) return nullptr;
  const std::string path = folder.Path + "/" + aName;
  struct stat entry {};
  if (::fstatat(dir.Get(), aName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return nullptr;
    ThrowSystemError(kBlockOpenLabel, "", errno);
  }
  // Root may control the service of another account in the block's own folder.
  const bool mayOpenOthers = folder.Private && ::geteuid() == 0;
  if (folder.Private && entry.st_uid != ::geteuid() && !mayOpenOthers &&
      !FlockHolder(entry.st_dev, entry.st_ino)) {
    // Left by an engine of another account that is gone: it must not stop a start.
    if (S_ISREG(entry.st_mode) && RemoveEntry(dir.Get(), aName, entry)) return nullptr;
  }
  std::string backing;
  if (S_ISLNK(entry.st_mode)) {
    // A file-backed block: the name is a link that we read ourselves, never follow.
    if (entry.st_uid != ::geteuid() && !mayOpenOthers)
      throw ESystemError(kBlockOpenLabel,
                         path + " belongs to another account (" + AccountName(entry.st_uid) + ")");
    backing = ReadLinkAt(dir.Get(), aName);
    if (backing.empty() || backing.front() != '/')
      throw ESystemError(kBlockOpenLabel, path + " is not a shared block");
  } else if (!S_ISREG(entry.st_mode)) {
    throw ESystemError(kBlockOpenLabel, path + " is not a shared block");
  }
  // The file must be of the account that made the name: a link never leads root into a file
  // that its maker could not have opened itself.
  const uid_t owner = mayOpenOthers ? entry.st_uid : ::geteuid();
  bool foreign = false;
  UniqueFd fd = backing.empty() ? OpenChecked(dir.Get(), aName, owner)
                                : OpenChecked(AT_FDCWD, backing, owner, &foreign);
  if (foreign) {
    // No engine makes such a block: the link alone goes, whatever it points to stays.
    RemoveEntry(dir.Get(), aName, entry);
    return nullptr;
  }
  if (!fd.Valid()) {
    int error = errno;
    if (error != ENOENT) ThrowSystemError(kBlockOpenLabel, "", error);
    // The backing file has gone: what is left of the name is stale.
    if (!backing.empty()) RemoveEntry(dir.Get(), aName, entry);
    return nullptr;
  }
  // Anyone can take a shared lock exactly when the creator no longer holds its exclusive one.
  if (::flock(fd.Get(), LOCK_SH | LOCK_NB) == 0) {
    if (RemoveEntry(dir.Get(), aName, entry) && !backing.empty())
      RemoveBackingFile(backing, fd.Get(), entry.st_uid);
    return nullptr;
  }
  if (errno != EWOULDBLOCK) ThrowSystemError(kBlockOpenLabel, "", errno);
  return std::make_unique<LinuxSharedBlock>(std::move(fd), UniqueFd(), std::string(), BackingFile{},
                                            std::string(), false);
}

namespace {

// The /F file made anew in its folder (relative to the folder, never through a link at its
// name), locked and sized; the block's name is then made a link to it.
std::unique_ptr<SharedBlock> CreateFileBacked(UniqueFd aFolder, const std::string& aName,
                                              const std::string& aBackingFile) {
  std::error_code error;
  std::string path = std::filesystem::absolute(aBackingFile, error).lexically_normal();
  if (error) throw ESystemError(kBlockFileLabel, error.message());
  BackingFile backing = OpenBackingFolder(path, kBlockFileLabel);
  const int at = backing.Folder.Get();
  // An older file of that name is replaced, but only this account's: root never removes
  // another account's file through a name someone chose. O_EXCL then makes sure we never
  // write through a link or into a file that someone slipped in meanwhile.
  struct stat old {};
  if (::fstatat(at, backing.Name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(old.st_mode) && old.st_uid != ::geteuid())
      throw ESystemError(kBlockFileLabel,
                         path + " belongs to another account (" + AccountName(old.st_uid) + ")");
    if (::unlinkat(at, backing.Name.c_str(), 0) != 0 && errno != ENOENT)
      ThrowSystemError(kBlockFileLabel, "", errno);
  }
  UniqueFd fd(
      ::openat(at, backing.Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) ThrowSystemError(kBlockFileLabel, "", errno);
  try {
    Prepare(fd, kBlockFileLabel);
    if (::symlinkat(path.c_str(), aFolder.Get(), aName.c_str()) != 0)
      ThrowSystemError(kBlockCreateLabel, "", errno);
  } catch (...) {
    ::unlinkat(at, backing.Name.c_str(), 0);
    throw;
  }
  return std::make_unique<LinuxSharedBlock>(std::move(fd), std::move(aFolder), aName,
                                            std::move(backing), path, true);
}

}  // namespace

std::unique_ptr<SharedBlock> LinuxSharedBlocks::Create(const std::string& aName,
                                                       const std::string& aBackingFile) {
  if (!IsValidName(aName))
    throw ESystemError(kBlockCreateLabel, "invalid block name \"" + aName + "\"");
  UniqueFd folder = OpenRuntimeFolder(FindRuntimeFolder(aName), kBlockCreateLabel, true);
  if (!aBackingFile.empty()) return CreateFileBacked(std::move(folder), aName, aBackingFile);

  // The file is locked and sized under a private name first and then linked to its name, so
  // that the name never shows an unlocked or short block; link() never follows a link.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string temporary =
      "." + aName + "." + std::to_string(::getpid()) + "." + std::to_string(random());
  const int at = folder.Get();
  UniqueFd fd(
      ::openat(at, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) ThrowSystemError(kBlockCreateLabel, "", errno);
  try {
    Prepare(fd, kBlockCreateLabel);
    if (::linkat(at, temporary.c_str(), at, aName.c_str(), 0) != 0)
      ThrowSystemError(kBlockCreateLabel, "", errno);
  } catch (...) {
    ::unlinkat(at, temporary.c_str(), 0);
    throw;
  }
  ::unlinkat(at, temporary.c_str(), 0);
  return std::make_unique<LinuxSharedBlock>(std::move(fd), std::move(folder), aName, BackingFile{},
                                            std::string(), true);
}

}  // namespace ov8::platform
