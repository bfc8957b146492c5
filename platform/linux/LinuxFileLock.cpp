#include "platform/linux/LinuxFileLock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/PathText.h"
#include "platform/SystemError.h"
#include "platform/linux/LinuxError.h"
#include "platform/linux/LinuxRuntimeFolder.h"

namespace ov8::platform {
namespace {

using linux_support::UniqueFd;

constexpr const char* kLockLabel = "Unable to lock";
// The longest a waiter sleeps between two tries when no release woke it.
constexpr std::chrono::milliseconds kLongestPause{10};
// Longest base name kept in a lock file's name; the hash tells the rest apart.
constexpr std::size_t kBaseNameKept = 64;

bool SameFile(const struct stat& aOne, const struct stat& aOther) {
  return aOne.st_dev == aOther.st_dev && aOne.st_ino == aOther.st_ino;
}

std::string AbsolutePath(const std::string& aPath) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(aPath, error);
  return (error ? std::filesystem::path(aPath) : absolute).lexically_normal().string();
}

std::string LockFileName(const std::string& aPath) {
  const std::string path = AbsolutePath(aPath);
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return LastComponent(path).substr(0, kBaseNameKept) + "." + hex + ".lock";
}

struct LockFolder {
  UniqueFd Fd;
  struct stat Facts {};
};

LockFolder OpenLockFolder(const std::string& aPath) {
  LockFolder folder;
  try {
    folder.Fd = linux_support::OpenRuntimeFolder(
        linux_support::FindRuntimeFolder(linux_support::kRuntimeFolderName), kLockLabel, true);
  } catch (const ESystemError& e) {
    throw ESystemError(kLockLabel, aPath + ": " + e.Description());
  }
  if (::fstat(folder.Fd.Get(), &folder.Facts) != 0) ThrowSystemError(kLockLabel, aPath, errno);
  return folder;
}

class LinuxFileLock final : public FileLock {
 public:
  LinuxFileLock(UniqueFd aFolder, std::string aName, UniqueFd aFile)
      : zFolder(std::move(aFolder)), zName(std::move(aName)), zFile(std::move(aFile)) {}
  LinuxFileLock(const LinuxFileLock&) = delete;
  LinuxFileLock& operator=(const LinuxFileLock&) = delete;
  // The name goes while the lock is still held; closing the only descriptor of the open file
  // description then releases the flock.
  ~LinuxFileLock() override {
    struct stat held {
    }, now{};
    if (::fstat(zFile.Get(), &held) == 0 &&
        ::fstatat(zFolder.Get(), zName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(held, now))
      ::unlinkat(zFolder.Get(), zName.c_str(), 0);
  }

 private:
  UniqueFd zFolder;
  std::string zName;
  UniqueFd zFile;  // destroyed first
};

// The lock file at aName, opened (created 0600 when missing) and checked: a regular file of
// this account, or, for root, of the folder's owner. aFacts receives what it is.
UniqueFd OpenLockFile(const LockFolder& aFolder, const std::string& aName, const std::string& aPath,
                      struct stat& aFacts) {
  // No link or pipe at the name is followed or waited on.
  UniqueFd fd(::openat(aFolder.Fd.Get(), aName.c_str(),
                       O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd.Valid()) ThrowSystemError(kLockLabel, aPath, errno);
  if (::fstat(fd.Get(), &aFacts) != 0) ThrowSystemError(kLockLabel, aPath, errno);
  if (!S_ISREG(aFacts.st_mode)) ThrowSystemError(kLockLabel, aPath, EINVAL);
  const uid_t me = ::geteuid();
  const uid_t folderOwner = aFolder.Facts.st_uid;
  if (aFacts.st_uid != me && !(me == 0 && aFacts.st_uid == folderOwner))
    throw EOV8Error(std::string(kLockLabel) + " " + aPath +
                    ": its lock file in the runtime folder belongs to another account (uid " +
                    std::to_string(aFacts.st_uid) + ")");
  // Root's file in the service's folder goes to the service, which must take the lock too.
  if (me == 0 && aFacts.st_uid == 0 && folderOwner != 0)
    (void)::fchown(fd.Get(), folderOwner, aFolder.Facts.st_gid);
  if ((aFacts.st_mode & 077) != 0) (void)::fchmod(fd.Get(), 0600);
  return fd;
}

// Wakes a waiter when a lock file of the folder is closed or removed, which is when a holder
// lets go; a plain pause where the system has no watch to spare.
class ReleaseWatch final {
 public:
  explicit ReleaseWatch(int aFolder) : zFolder(aFolder) {}

  void Wait(std::chrono::steady_clock::duration aAtMost) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(aAtMost).count() + 1;
    if (!zStarted) Start();
    if (!zWatch.Valid()) {
      std::this_thread::sleep_for(aAtMost);
      return;
    }
    struct pollfd ready {
      zWatch.Get(), POLLIN, 0
    };
    if (::poll(&ready, 1, static_cast<int>(ms)) > 0) {
      char events[4096];
      while (::read(zWatch.Get(), events, sizeof events) > 0) {
      }
    }
  }

 private:
  void Start() {
    zStarted = true;
    zWatch = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    const std::string folder = "/proc/self/fd/" + std::to_string(zFolder);
    if (zWatch.Valid() &&
        ::inotify_add_watch(zWatch.Get(), folder.c_str(), IN_CLOSE_NOWRITE | IN_DELETE) < 0)
      zWatch = UniqueFd();
  }

  int zFolder;
  bool zStarted = false;
  UniqueFd zWatch;
};

}  // namespace

std::unique_ptr<FileLock> LockFileExclusive(const std::string& aPath,
                                            std::chrono::milliseconds aWait) {
  const std::string name = LockFileName(aPath);
  LockFolder folder = OpenLockFolder(aPath);
  const auto deadline = std::chrono::steady_clock::now() + std::max(aWait, aWait.zero());
  ReleaseWatch watch(folder.Fd.Get());
  // A file that its holder removed between our open and our lock is opened anew, at least
  // once, whatever the time left: the lock was let go just then.
  for (int opened = 0;; ++opened) {
    if (opened > 1 && std::chrono::steady_clock::now() >= deadline) return nullptr;
    struct stat facts {};
    UniqueFd file = OpenLockFile(folder, name, aPath, facts);
    while (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) ThrowSystemError(kLockLabel, aPath, errno);
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= left.zero()) return nullptr;
      watch.Wait(std::min<std::chrono::steady_clock::duration>(left, kLongestPause));
    }
    struct stat now {};
    if (::fstatat(folder.Fd.Get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(now, facts))
      return std::make_unique<LinuxFileLock>(std::move(folder.Fd), name, std::move(file));
  }
}

std::string LockFilePath(const std::string& aPath) {
  return linux_support::FindRuntimeFolder(linux_support::kRuntimeFolderName).Path + "/" +
         LockFileName(aPath);
}

bool RemoveOldLockFile(const std::string& aPath) {
  const std::string parent = ParentFolder(aPath);
  UniqueFd folder(
      ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) return false;
  const std::string name = LastComponent(aPath) + ".lock";
  struct stat st {};
  return ::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && ::unlinkat(folder.Get(), name.c_str(), 0) == 0;
}

}  // namespace ov8::platform
