#include "platform/linux/LinuxFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <random>
#include <string_view>

#include "platform/PathText.h"
#include "platform/linux/LinuxError.h"
#include "platform/linux/LinuxFileLock.h"

namespace ov8::platform {
namespace {

// Closes a descriptor on every path out of a function.
class UniqueFd final {
 public:
  explicit UniqueFd(int aFd) : zFd(aFd) {}
  ~UniqueFd() {
    if (zFd >= 0) ::close(zFd);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int Get() const { return zFd; }
  int Release() {
    int fd = zFd;
    zFd = -1;
    return fd;
  }

 private:
  int zFd;
};

// The folder of a path, "." for a bare name (relative to the current folder).
std::string ParentOf(const std::string& aPath) {
  std::string parent = ParentFolder(aPath);
  return parent.empty() ? "." : parent;
}

std::int64_t ModifiedMs(const struct stat& aStat) {
  return static_cast<std::int64_t>(aStat.st_mtim.tv_sec) * 1000 + aStat.st_mtim.tv_nsec / 1000000;
}

DirEntry EntryFromStat(const std::string& aName, const struct stat& aStat) {
  DirEntry entry;
  entry.Name = aName;
  entry.IsDirectory = S_ISDIR(aStat.st_mode);
  entry.Size = entry.IsDirectory ? 0 : static_cast<std::uint64_t>(aStat.st_size);
  entry.ModifiedUnixMs = ModifiedMs(aStat);
  return entry;
}

void WriteAll(int aFd, const std::string& aContent, const std::string& aPath) {
  const char* data = aContent.data();
  std::size_t left = aContent.size();
  while (left > 0) {
    ssize_t written = ::write(aFd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError("Unable to write", aPath, errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

// A unique name for the temporary file beside the target; a leading dot hides it from
// listings while it exists. The writer's process id follows the prefix of TempPrefixFor, so
// that a later writer can tell the leftovers of a dead one.
std::string TempPrefixFor(const std::string& aPath) { return "." + LastComponent(aPath) + ".tmp"; }

std::string TempNameFor(const std::string& aPath) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  return ParentOf(aPath) + "/" + TempPrefixFor(aPath) + std::to_string(::getpid()) + "." +
         std::to_string(counter++) + "." + std::to_string(random() % 100000);
}

// Removes the temporary files of aPath whose writer no longer runs: a writer killed between
// creating its temporary file and renaming it leaves one behind, which nothing else removes.
void RemoveStaleTemporaries(const std::string& aPath) {
  const std::string prefix = TempPrefixFor(aPath);
  const std::string folder = ParentOf(aPath);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (struct dirent* item = ::readdir(dir)) {
    std::string_view name = item->d_name;
    if (name.substr(0, prefix.size()) != prefix) continue;
    name.remove_prefix(prefix.size());
    const std::size_t dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos) continue;
    long pid = 0;
    bool digits = true;
    for (char c : name.substr(0, dot)) {
      digits = digits && c >= '0' && c <= '9';
      if (digits && pid < 100'000'000) pid = pid * 10 + (c - '0');
    }
    if (!digits || pid <= 0 || pid >= 100'000'000) continue;
    if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(dir), item->d_name, 0);
  }
  ::closedir(dir);
}

class LinuxFileSystem final : public FileSystem {
 public:
  bool Exists(const std::string& aPath) override {
    struct stat st;
    return ::stat(aPath.c_str(), &st) == 0;
  }

  bool IsDirectory(const std::string& aPath) override {
    struct stat st;
    return ::stat(aPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool CreateDirectories(const std::string& aPath) override {
    if (aPath.empty()) return false;
    if (IsDirectory(aPath)) return true;
    std::string parent = ParentOf(aPath);
    if (parent != aPath && !IsDirectory(parent) && !CreateDirectories(parent)) return false;
    if (::mkdir(aPath.c_str(), 0777) == 0) return true;
    // Another process may have made it in the meantime.
    return errno == EEXIST && IsDirectory(aPath);
  }

  std::optional<std::string> ReadFile(const std::string& aPath) override {
    UniqueFd fd(::open(aPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      ThrowSystemError("Unable to open", aPath, errno);
    }
    std::string content;
    char buffer[65536];
    for (;;) {
      ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        ThrowSystemError("Unable to read", aPath, errno);
      }
      if (got == 0) break;
      content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
  }

  void ReplaceFile(const std::string& aPath, const std::string& aContent,
                   const ReplaceOptions& aOptions) override {
    std::string temp = TempNameFor(aPath);
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.Get() < 0) ThrowSystemError("Unable to write", aPath, errno);
    try {
      // Replacing a file must neither widen nor narrow access, nor take it from its owner
      // (a file of the service's account rewritten by root stays the account's). The
      // permissions are set before any content is written.
      struct stat old;
      if (::stat(aPath.c_str(), &old) == 0) {
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
          (void)::fchown(fd.Get(), old.st_uid, old.st_gid);  // refused unless we may
        ::fchmod(fd.Get(), old.st_mode & 07777);
      } else if (aOptions.Private) {
        if (::fchmod(fd.Get(), 0600) != 0) ThrowSystemError("Unable to write", aPath, errno);
        struct stat folder;
        if (::geteuid() == 0 && ::stat(ParentOf(aPath).c_str(), &folder) == 0 &&
            folder.st_uid != 0)
          (void)::fchown(fd.Get(), folder.st_uid, folder.st_gid);
      }
      WriteAll(fd.Get(), aContent, aPath);
      // The data must be on disk before the rename makes it the file, or a crash could
      // leave an empty file where the old one was.
      if (::fsync(fd.Get()) != 0) ThrowSystemError("Unable to write", aPath, errno);
      if (::close(fd.Release()) != 0) ThrowSystemError("Unable to write", aPath, errno);
      if (::rename(temp.c_str(), aPath.c_str()) != 0) {
        ThrowSystemError("Unable to replace", aPath, errno);
      }
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
    SyncDirectory(ParentOf(aPath));
    if (aOptions.RemoveStaleTemporaries) RemoveStaleTemporaries(aPath);
  }

  void AppendFile(const std::string& aPath, const std::string& aContent) override {
    UniqueFd fd(::open(aPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (fd.Get() < 0) ThrowSystemError("Unable to write", aPath, errno);
    WriteAll(fd.Get(), aContent, aPath);
    if (::close(fd.Release()) != 0) ThrowSystemError("Unable to write", aPath, errno);
  }

  bool RemoveFile(const std::string& aPath) override { return ::unlink(aPath.c_str()) == 0; }

  void Rename(const std::string& aFrom, const std::string& aTo) override {
    if (::rename(aFrom.c_str(), aTo.c_str()) != 0) {
      ThrowSystemError("Unable to rename " + aFrom + " to", aTo, errno);
    }
  }

  std::vector<DirEntry> ListDirectory(const std::string& aPath) override {
    std::vector<DirEntry> entries;
    DIR* dir = ::opendir(aPath.c_str());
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
    return EntryFromStat(LastComponent(aPath), st);
  }

  void SetModifiedTime(const std::string& aPath, std::int64_t aUnixMs) override {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    std::int64_t seconds = aUnixMs / 1000;
    std::int64_t ms = aUnixMs % 1000;
    if (ms < 0) {
      ms += 1000;
      --seconds;
    }
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(ms * 1000000);
    if (::utimensat(AT_FDCWD, aPath.c_str(), times, 0) != 0) {
      ThrowSystemError("Unable to set the time of", aPath, errno);
    }
  }

  std::unique_ptr<FileLock> LockExclusive(const std::string& aPath,
                                          std::chrono::milliseconds aWait) override {
    return LockFileExclusive(aPath, aWait);
  }

  bool RemoveOldLockFile(const std::string& aPath) override {
    return platform::RemoveOldLockFile(aPath);
  }

 private:
  // Makes the rename itself durable. Best effort: some file systems refuse fsync on folders.
  static void SyncDirectory(const std::string& aFolder) {
    UniqueFd dir(::open(aFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) ::fsync(dir.Get());
  }
};

}  // namespace

std::unique_ptr<FileSystem> NewLinuxFileSystem() { return std::make_unique<LinuxFileSystem>(); }

}  // namespace ov8::platform
