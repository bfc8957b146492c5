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
#include <mutex>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "platform/SystemError.h"
#include "platform/linux/LinuxSupport.h"

namespace ov8::platform {

namespace {

using linux_support::ThrowErrno;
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

// Where the block aName lives, and whether that folder is the block's own.
struct BlockFolder {
  std::string Path;
  bool Private = false;  // a folder only the engine's account (or root) can write
};

bool IsOwnFolder(const struct stat& aStat) {
  return S_ISDIR(aStat.st_mode) && aStat.st_uid == ::geteuid() && (aStat.st_mode & 022) == 0;
}

// OV8_RUNTIME_DIR when set, as given. Otherwise a folder of the block's own, which no other
// account can write, so that nobody can take the block's name before the engine starts:
// /run/<name> for root and for the service's account (systemd makes it, RuntimeDirectory=),
// else $XDG_RUNTIME_DIR/<name>, else /dev/shm/<name>-<uid>.
BlockFolder FindBlockFolder(const std::string& aName) {
  const std::string set = linux_support::EnvironmentOr("OV8_RUNTIME_DIR", "");
  if (!set.empty()) return {set, false};
  const std::string system = "/run/" + aName;
  struct stat st {};
  if (::geteuid() == 0 || (::lstat(system.c_str(), &st) == 0 && IsOwnFolder(st)))
    return {system, true};
  const std::string user = linux_support::EnvironmentOr("XDG_RUNTIME_DIR", "");
  if (!user.empty() && user.front() == '/') return {user + "/" + aName, true};
  return {"/dev/shm/" + aName + "-" + std::to_string(::geteuid()), true};
}

// Makes the block's own folder (mode 0700) when it is missing and checks that it is a folder
// of this account that nobody else can write; a link or a foreign folder is refused.
void PrepareBlockFolder(const BlockFolder& aFolder, const char* aLabel) {
  if (!aFolder.Private) return;
  if (::mkdir(aFolder.Path.c_str(), 0700) != 0 && errno != EEXIST) ThrowErrno(aLabel, errno);
  struct stat st {};
  if (::lstat(aFolder.Path.c_str(), &st) != 0) ThrowErrno(aLabel, errno);
  // Root's own folder may be handed to the service's account by systemd.
  const bool rootsFolder = ::geteuid() == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 022) == 0;
  if (!IsOwnFolder(st) && !rootsFolder)
    throw ESystemError(aLabel, aFolder.Path +
                                   " is not a private folder of this account; remove it or set "
                                   "OV8_RUNTIME_DIR");
}

std::string ReadLink(const std::string& aPath) {
  std::vector<char> buffer(4096);
  ssize_t length = ::readlink(aPath.c_str(), buffer.data(), buffer.size());
  if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The name still is the entry we looked at (a stale block may have been replaced meanwhile).
bool SameEntry(const std::string& aPath, const struct stat& aSeen) {
  struct stat now {};
  return ::lstat(aPath.c_str(), &now) == 0 && now.st_dev == aSeen.st_dev &&
         now.st_ino == aSeen.st_ino;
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
  // Takes the open, checked file; aNamePath and aBackingPath are removed on destruction when
  // aCreator is set.
  LinuxSharedBlock(UniqueFd aFd, std::string aNamePath, std::string aBackingPath, bool aCreator)
      : zFd(std::move(aFd)),
        zNamePath(std::move(aNamePath)),
        zBackingPath(std::move(aBackingPath)),
        zCreator(aCreator) {
    void* map = ::mmap(nullptr, kSharedBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, zFd.Get(), 0);
    if (map == MAP_FAILED) ThrowErrno("MapViewOfFile", errno);
    zMap = static_cast<std::uint8_t*>(map);
    if (zCreator) ::fstat(zFd.Get(), &zCreatedAs);
  }

  LinuxSharedBlock(const LinuxSharedBlock&) = delete;
  LinuxSharedBlock& operator=(const LinuxSharedBlock&) = delete;

  ~LinuxSharedBlock() override {
    if (zCreator) {
      // Remove the name while the lock is still held, so nobody sees it stale meanwhile.
      struct stat seen {};
      if (::lstat(zNamePath.c_str(), &seen) == 0) {
        bool ours = zBackingPath.empty()
                        ? (seen.st_dev == zCreatedAs.st_dev && seen.st_ino == zCreatedAs.st_ino)
                        : ReadLink(zNamePath) == zBackingPath;
        if (ours) ::unlink(zNamePath.c_str());
      }
      if (!zBackingPath.empty()) {
        struct stat backing {};
        if (::lstat(zBackingPath.c_str(), &backing) == 0 && backing.st_ino == zCreatedAs.st_ino &&
            backing.st_dev == zCreatedAs.st_dev)
          ::unlink(zBackingPath.c_str());
      }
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
    if (!process.Valid()) ThrowErrno(kBlockKillLabel, errno);
    // The id may have been reused between the two looks; with the process pinned by its
    // descriptor, a second look settles it.
    holder = LockHolder();
    if (!holder || *holder != aProcessId) throw NotTheLockHolder(aProcessId);
    if (PidfdKill(process.Get()) != 0) ThrowErrno(kBlockKillLabel, errno);
    struct pollfd gone {
      process.Get(), POLLIN, 0
    };
    while (::poll(&gone, 1, kTerminateWaitMs) < 0 && errno == EINTR) {
    }
  }

  SharedBlockSecurity Security() const override {
    struct stat st {};
    if (::fstat(zFd.Get(), &st) != 0) ThrowErrno(kBlockSecurityLabel, errno);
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

  UniqueFd zFd;  // holds the instance lock when zCreator
  std::string zNamePath;
  std::string zBackingPath;  // the /F file, empty when the block is the named file itself
  bool zCreator = false;
  struct stat zCreatedAs {};  // the created file, to remove only our own entries
  std::uint8_t* zMap = nullptr;
  // The engine's stop watcher reads the block while its run loop writes it: within one
  // process every copy is whole.
  mutable std::mutex zAccess;
};

// Opens aPath without following a link and checks that it can be a block of this account.
UniqueFd OpenChecked(const std::string& aPath, bool aAnyOwner) {
  UniqueFd fd(::open(aPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return fd;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) ThrowErrno(kBlockOpenLabel, errno);
  if (!S_ISREG(st.st_mode)) throw ESystemError(kBlockOpenLabel, aPath + " is not a shared block");
  if (st.st_uid != ::geteuid() && !aAnyOwner)
    throw ESystemError(kBlockOpenLabel,
                       aPath + " belongs to another account (" + AccountName(st.st_uid) + ")");
  if (st.st_size != static_cast<off_t>(kSharedBlockSize))
    throw ESystemError(kBlockOpenLabel, aPath + " is not a shared block (wrong size)");
  return fd;
}

// Gives a new, locked, zero-filled file its size.
void Prepare(const UniqueFd& aFd, const char* aLabel) {
  if (::fchmod(aFd.Get(), 0600) != 0) ThrowErrno(aLabel, errno);
  if (::flock(aFd.Get(), LOCK_EX | LOCK_NB) != 0) ThrowErrno(aLabel, errno);
  if (::ftruncate(aFd.Get(), static_cast<off_t>(kSharedBlockSize)) != 0) ThrowErrno(aLabel, errno);
}

}  // namespace

std::unique_ptr<SharedBlock> LinuxSharedBlocks::Open(const std::string& aName) {
  if (!IsValidName(aName)) return nullptr;
  const BlockFolder folder = FindBlockFolder(aName);
  const std::string path = folder.Path + "/" + aName;
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return nullptr;
    ThrowErrno(kBlockOpenLabel, errno);
  }
  // Root may control the service of another account in the block's own folder.
  const bool mayOpenOthers = folder.Private && ::geteuid() == 0;
  if (folder.Private && entry.st_uid != ::geteuid() && !mayOpenOthers &&
      !FlockHolder(entry.st_dev, entry.st_ino)) {
    // Left by an engine of another account that is gone: it must not stop a start.
    if (S_ISREG(entry.st_mode) && ::unlink(path.c_str()) == 0) return nullptr;
  }
  std::string backing;
  if (S_ISLNK(entry.st_mode)) {
    // A file-backed block: the name is a link that we read ourselves, never follow.
    if (entry.st_uid != ::geteuid() && !mayOpenOthers)
      throw ESystemError(kBlockOpenLabel,
                         path + " belongs to another account (" + AccountName(entry.st_uid) + ")");
    backing = ReadLink(path);
    if (backing.empty() || backing.front() != '/')
      throw ESystemError(kBlockOpenLabel, path + " is not a shared block");
  } else if (!S_ISREG(entry.st_mode)) {
    throw ESystemError(kBlockOpenLabel, path + " is not a shared block");
  }
  UniqueFd fd = OpenChecked(backing.empty() ? path : backing, mayOpenOthers);
  if (!fd.Valid()) {
    int error = errno;
    if (error != ENOENT) ThrowErrno(kBlockOpenLabel, error);
    // The backing file has gone: what is left of the name is stale.
    if (!backing.empty() && SameEntry(path, entry)) ::unlink(path.c_str());
    return nullptr;
  }
  // Anyone can take a shared lock exactly when the creator no longer holds its exclusive one.
  if (::flock(fd.Get(), LOCK_SH | LOCK_NB) == 0) {
    if (SameEntry(path, entry)) {
      ::unlink(path.c_str());
      if (!backing.empty()) ::unlink(backing.c_str());
    }
    return nullptr;
  }
  if (errno != EWOULDBLOCK) ThrowErrno(kBlockOpenLabel, errno);
  return std::make_unique<LinuxSharedBlock>(std::move(fd), path, std::string(), false);
}

std::unique_ptr<SharedBlock> LinuxSharedBlocks::Create(const std::string& aName,
                                                       const std::string& aBackingFile) {
  if (!IsValidName(aName))
    throw ESystemError(kBlockCreateLabel, "invalid block name \"" + aName + "\"");
  const BlockFolder folder = FindBlockFolder(aName);
  PrepareBlockFolder(folder, kBlockCreateLabel);
  const std::string directory = folder.Path;
  const std::string path = directory + "/" + aName;

  if (!aBackingFile.empty()) {
    std::error_code error;
    std::string backing = std::filesystem::absolute(aBackingFile, error).lexically_normal();
    if (error) throw ESystemError(kBlockFileLabel, error.message());
    // An older file of that name is replaced; O_EXCL then makes sure we never write through
    // a link or into a file that someone slipped in meanwhile.
    if (::unlink(backing.c_str()) != 0 && errno != ENOENT) ThrowErrno(kBlockFileLabel, errno);
    UniqueFd fd(::open(backing.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) ThrowErrno(kBlockFileLabel, errno);
    try {
      Prepare(fd, kBlockFileLabel);
      if (::symlink(backing.c_str(), path.c_str()) != 0) ThrowErrno(kBlockCreateLabel, errno);
    } catch (...) {
      ::unlink(backing.c_str());
      throw;
    }
    return std::make_unique<LinuxSharedBlock>(std::move(fd), path, backing, true);
  }

  // The file is locked and sized under a private name first and then linked to its name, so
  // that the name never shows an unlocked or short block; link() never follows a link.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string temporary =
      directory + "/." + aName + "." + std::to_string(::getpid()) + "." + std::to_string(random());
  UniqueFd fd(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) ThrowErrno(kBlockCreateLabel, errno);
  try {
    Prepare(fd, kBlockCreateLabel);
    if (::link(temporary.c_str(), path.c_str()) != 0) ThrowErrno(kBlockCreateLabel, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  ::unlink(temporary.c_str());
  return std::make_unique<LinuxSharedBlock>(std::move(fd), path, std::string(), true);
}

}  // namespace ov8::platform
