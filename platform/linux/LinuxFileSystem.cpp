/*
 * Implements FileSystem over POSIX calls. Folder creation, reading, replacing, appending, removal,
 * renaming and time setting go through the linux_support safe-path walk, which hands back a folder
 * descriptor and a final name; the system call then acts relative to that folder. Exists,
 * IsDirectory, ListDirectory and Stat instead stat or open the path directly and follow links.
 * Locks are passed on to LinuxFileLock.
 */
#include "platform/linux/LinuxFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/PathText.h"
#include "platform/linux/LinuxError.h"
#include "platform/linux/LinuxFileLock.h"
#include "platform/linux/LinuxSafeFiles.h"
#include "platform/linux/LinuxSafePath.h"

namespace ov8::platform {
namespace {

// Closes a descriptor on every path out of a function.
class UniqueFd final {
 public:
  // Takes ownership of aFd; a negative value means there is nothing to close.
  explicit UniqueFd(int aFd) : zFd(aFd) {}
  ~UniqueFd() {
    if (zFd >= 0) ::close(zFd);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int Get() const { return zFd; }
  // Gives the descriptor back without closing it; the caller then owns it.
  int Release() {
    int fd = zFd;
    zFd = -1;
    return fd;
  }

 private:
  int zFd;
};

std::int64_t ModifiedMs(const struct stat& aStat) {
  // Sub-millisecond time is dropped: 1 s and 500 000 000 ns give 1500.
  return static_cast<std::int64_t>(aStat.st_mtim.tv_sec) * 1000 + aStat.st_mtim.tv_nsec / 1000000;
}

DirEntry EntryFromStat(const std::string& aName, const struct stat& aStat) {
  DirEntry entry;
  entry.Name = aName;
  entry.IsDirectory = S_ISDIR(aStat.st_mode);
  // Folders report size 0 whatever st_size holds.
  entry.Size = entry.IsDirectory ? 0 : static_cast<std::uint64_t>(aStat.st_size);
  entry.ModifiedUnixMs = ModifiedMs(aStat);
  return entry;
}

class LinuxFileSystem final : public FileSystem {
 public:
  bool Exists(const std::string& aPath) override {
    struct stat st;
    // stat follows links, so a dangling link counts as missing.
    return ::stat(aPath.c_str(), &st) == 0;
  }

  bool IsDirectory(const std::string& aPath) override {
    struct stat st;
    return ::stat(aPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool CreateDirectories(const std::string& aPath) override {
    linux_support::SafeEntry folder;
    // True only when the helper returns code 0; the opened folder is closed as `folder` goes out
    // of scope.
    return linux_support::OpenFolderSafely(aPath, true, folder) == 0;
  }

  std::optional<std::string> ReadFile(const std::string& aPath) override {
    return linux_support::ReadFileSafely(aPath);
  }

  void ReplaceFile(const std::string& aPath, const std::string& aContent,
                   const ReplaceOptions& aOptions) override {
    linux_support::ReplaceFileSafely(aPath, aContent, aOptions);
  }

  void AppendFile(const std::string& aPath, const std::string& aContent) override {
    linux_support::AppendFileSafely(aPath, aContent);
  }

  // The last component is removed or renamed as it is, a link as a link.
  bool RemoveFile(const std::string& aPath) override {
    linux_support::SafeEntry at;
    // False both when the walk refuses or fails and when the unlink fails; no error code is
    // reported.
    return linux_support::FindSafely(aPath, linux_support::SafeLast::kKeep, at) == 0 &&
           ::unlinkat(at.Folder.Get(), at.Name.c_str(), 0) == 0;
  }

  void Rename(const std::string& aFrom, const std::string& aTo) override {
    const std::string operation = "Unable to rename " + aFrom + " to";
    linux_support::SafeEntry from;
    linux_support::SafeEntry to;
    // Both paths are walked before renaming, and a failure of either is reported against aTo with
    // the walk's code, which may be kRefusedByOwner.
    int code = linux_support::FindSafely(aFrom, linux_support::SafeLast::kKeep, from);
    if (code == 0) code = linux_support::FindSafely(aTo, linux_support::SafeLast::kKeep, to);
    if (code != 0) ThrowSystemError(operation, aTo, code);
    if (::renameat(from.Folder.Get(), from.Name.c_str(), to.Folder.Get(), to.Name.c_str()) != 0) {
      ThrowSystemError(operation, aTo, errno);
    }
  }

  std::vector<DirEntry> ListDirectory(const std::string& aPath) override {
    std::vector<DirEntry> entries;
    DIR* dir = ::opendir(aPath.c_str());
    // A missing or unreadable folder gives an empty list, just as an empty folder does.
    if (dir == nullptr) return entries;
    while (struct dirent* item = ::readdir(dir)) {
      std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      // An entry removed while we list it is simply left out.
      if (::fstatat(::dirfd(dir), item->d_name, &st, 0) != 0) continue;
      entries.push_back(EntryFromStat(name, st));
    }
    ::closedir(dir);
    return entries;
  }

  std::optional<DirEntry> Stat(const std::string& aPath) override {
    struct stat st;
    if (::stat(aPath.c_str(), &st) != 0) return std::nullopt;
    // The entry's name is the last component of the path as given.
    return EntryFromStat(LastComponent(aPath), st);
  }

  void SetModifiedTime(const std::string& aPath, std::int64_t aUnixMs) override {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    std::int64_t seconds = aUnixMs / 1000;
    std::int64_t ms = aUnixMs % 1000;
    // Splits negative times toward earlier seconds: -1500 ms gives seconds -1 and ms -500, which
    // become seconds -2 and ms 500.
    if (ms < 0) {
      ms += 1000;
      --seconds;
    }
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(ms * 1000000);
    linux_support::SafeEntry at;
    // kFollow asks the walk to resolve a final link; utimensat then acts on the folder and name it
    // found without following any further link.
    const int code = linux_support::FindSafely(aPath, linux_support::SafeLast::kFollow, at);
    if (code != 0) ThrowSystemError("Unable to set the time of", aPath, code);
    if (::utimensat(at.Folder.Get(), at.Name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      ThrowSystemError("Unable to set the time of", aPath, errno);
    }
  }

  std::unique_ptr<FileLock> LockExclusive(const std::string& aPath,
                                          std::chrono::milliseconds aWait) override {
    // nullptr when the lock was not had within aWait.
    return LockFileExclusive(aPath, aWait);
  }

  bool RemoveOldLockFile(const std::string& aPath) override {
    return platform::RemoveOldLockFile(aPath);
  }
};

}  // namespace

std::unique_ptr<FileSystem> NewLinuxFileSystem() { return std::make_unique<LinuxFileSystem>(); }

}  // namespace ov8::platform
