#include "platform/linux/LinuxSafeFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <random>
#include <string_view>

#include "platform/Error.h"
#include "platform/linux/LinuxError.h"
#include "platform/linux/LinuxSafePath.h"

namespace ov8::platform::linux_support {
namespace {

// A pipe or device planted at the name must neither block us nor become our terminal.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr const char* kAclName = "system.posix_acl_access";

[[noreturn]] void ThrowNotRegular(const std::string& aOperation, const std::string& aPath) {
  throw EOV8Error(aOperation + " " + aPath + ": not a regular file");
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

// The process's umask, read without setting it: umask(2) would change it for every thread
// for a moment.
mode_t CurrentUmask() {
  UniqueFd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  std::string text(4096, '\0');
  ssize_t got = fd.Valid() ? ::read(fd.Get(), text.data(), text.size()) : -1;
  const std::size_t at = got > 0 ? text.find("\nUmask:\t") : std::string::npos;
  if (at == std::string::npos) return 022;
  return static_cast<mode_t>(std::strtoul(text.c_str() + at + 8, nullptr, 8) & 0777);
}

// A unique name for the temporary file beside the target; a leading dot hides it from
// listings while it exists. The writer's process id follows the prefix of TempPrefixFor, so
// that a later writer can tell the leftovers of a dead one.
std::string TempPrefixFor(const std::string& aName) { return "." + aName + ".tmp"; }

std::string TempNameFor(const std::string& aName) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  return TempPrefixFor(aName) + std::to_string(::getpid()) + "." + std::to_string(counter++) + "." +
         std::to_string(random() % 100000);
}

// Removes the temporary files of aAt.Name whose writer no longer runs: a writer killed
// between creating its temporary file and renaming it leaves one behind, which nothing else
// removes. Only entries of that folder are removed, links as links.
void RemoveStaleTemporaries(const SafeEntry& aAt) {
  const std::string prefix = TempPrefixFor(aAt.Name);
  const int listing = ::openat(aAt.Folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
  if (dir == nullptr) {
    if (listing >= 0) ::close(listing);
    return;
  }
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
    ::unlinkat(aAt.Folder.Get(), item->d_name, 0);
  }
  ::closedir(dir);
}

// What a replaced file hands on to the file that replaces it.
struct Inherited {
  bool Found = false;  // a regular file was there
  uid_t Owner = 0;
  gid_t Group = 0;
  mode_t Mode = 0;  // permission bits only
  std::string Acl;  // the access ACL as the system stores it; empty when there is none
};

// The access ACL of the file aFd holds open (O_PATH descriptors through /proc).
std::string ReadAcl(int aFd, const std::string& aPath) {
  const std::string byPath = "/proc/self/fd/" + std::to_string(aFd);
  auto get = [&](char* aBuffer, std::size_t aSize) {
    ssize_t got = ::fgetxattr(aFd, kAclName, aBuffer, aSize);
    if (got < 0 && errno == EBADF) got = ::getxattr(byPath.c_str(), kAclName, aBuffer, aSize);
    return got;
  };
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = get(nullptr, 0);
    if (size < 0 && (errno == ENODATA || errno == EOPNOTSUPP)) return {};
    if (size < 0) ThrowSystemError("Unable to read the access list of", aPath, errno);
    std::string acl(static_cast<std::size_t>(size), '\0');
    ssize_t got = get(acl.data(), acl.size());
    if (got >= 0) {
      acl.resize(static_cast<std::size_t>(got));
      return acl;
    }
    if (errno != ERANGE) ThrowSystemError("Unable to read the access list of", aPath, errno);
  }
  ThrowSystemError("Unable to read the access list of", aPath, ERANGE);
}

// Only what the descriptor proves to be a regular file hands anything on: the path's entry
// may be swapped at any moment.
Inherited InheritFrom(const SafeEntry& aAt, const std::string& aPath) {
  Inherited old;
  UniqueFd fd(::openat(aAt.Folder.Get(), aAt.Name.c_str(), O_RDONLY | kOpenFlags));
  if (!fd.Valid() && errno == EACCES) {
    fd = UniqueFd(::openat(aAt.Folder.Get(), aAt.Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd.Valid()) {
    // Nothing there, a link (ELOOP) or a socket (ENXIO): the file is written as a new one.
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return old;
    ThrowSystemError("Unable to write", aPath, errno);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) ThrowSystemError("Unable to write", aPath, errno);
  if (!S_ISREG(st.st_mode)) return old;
  old.Found = true;
  old.Owner = st.st_uid;
  old.Group = st.st_gid;
  old.Mode = st.st_mode & 0777;
  old.Acl = ReadAcl(fd.Get(), aPath);
  return old;
}

// Gives the temporary file its owner at once (it is still 0600 and empty), writes it, and
// gives it its final permissions only once its content is on disk.
void FillTemporary(int aFd, const SafeEntry& aAt, const Inherited& aOld,
                   const ReplaceOptions& aOptions, const std::string& aContent,
                   const std::string& aPath) {
  uid_t owner = ::geteuid();
  gid_t group = ::getegid();
  mode_t mode = 0666 & ~CurrentUmask();
  if (aOld.Found) {
    owner = aOld.Owner;
    group = aOld.Group;
    mode = aOld.Mode;
  } else if (aOptions.Private) {
    mode = 0600;
    // A folder handed to another account keeps that account's secrets its own.
    if (owner == 0 && aAt.FolderStat.st_uid != 0) {
      owner = aAt.FolderStat.st_uid;
      group = aAt.FolderStat.st_gid;
    }
  }
  if (owner != ::geteuid() || group != ::getegid()) {
    (void)::fchown(aFd, owner, group);  // refused unless we may
  }
  WriteAll(aFd, aContent, aPath);
  // The data must be on disk before the rename makes it the file, or a crash could leave an
  // empty file where the old one was.
  if (::fsync(aFd) != 0) ThrowSystemError("Unable to write", aPath, errno);
  if (::fchmod(aFd, mode) != 0) ThrowSystemError("Unable to write", aPath, errno);
  // Setting the ACL sets the group bits to its mask, as they were on the old file. An old
  // file without one must not gain the folder's default ACL, which the new file inherited.
  if (!aOld.Acl.empty() && ::fsetxattr(aFd, kAclName, aOld.Acl.data(), aOld.Acl.size(), 0) != 0) {
    ThrowSystemError("Unable to keep the access list of", aPath, errno);
  }
  if (aOld.Found && aOld.Acl.empty() && ::fremovexattr(aFd, kAclName) != 0 && errno != ENODATA &&
      errno != EOPNOTSUPP) {
    ThrowSystemError("Unable to keep the access list of", aPath, errno);
  }
}

// Makes the rename itself durable. Best effort: some file systems refuse fsync on folders.
void SyncFolder(const SafeEntry& aAt) {
  UniqueFd dir(::openat(aAt.Folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) ::fsync(dir.Get());
}

}  // namespace

std::optional<std::string> ReadFileSafely(const std::string& aPath) {
  SafeEntry at;
  const int code = FindSafely(aPath, SafeLast::kFollow, at);
  if (code == ENOENT || code == ENOTDIR) return std::nullopt;
  if (code != 0) ThrowSystemError("Unable to open", aPath, code);
  UniqueFd fd(::openat(at.Folder.Get(), at.Name.c_str(), O_RDONLY | kOpenFlags));
  if (!fd.Valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    ThrowSystemError("Unable to open", aPath, errno);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) ThrowSystemError("Unable to read", aPath, errno);
  if (!S_ISREG(st.st_mode)) ThrowNotRegular("Unable to read", aPath);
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

void ReplaceFileSafely(const std::string& aPath, const std::string& aContent,
                       const ReplaceOptions& aOptions) {
  SafeEntry at;
  if (int code = FindSafely(aPath, SafeLast::kKeep, at); code != 0) {
    ThrowSystemError("Unable to write", aPath, code);
  }
  const Inherited old = InheritFrom(at, aPath);
  const std::string temp = TempNameFor(at.Name);
  UniqueFd fd(::openat(at.Folder.Get(), temp.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) ThrowSystemError("Unable to write", aPath, errno);
  try {
    FillTemporary(fd.Get(), at, old, aOptions, aContent, aPath);
    if (::close(fd.Release()) != 0) ThrowSystemError("Unable to write", aPath, errno);
    if (::renameat(at.Folder.Get(), temp.c_str(), at.Folder.Get(), at.Name.c_str()) != 0) {
      ThrowSystemError("Unable to replace", aPath, errno);
    }
  } catch (...) {
    ::unlinkat(at.Folder.Get(), temp.c_str(), 0);
    throw;
  }
  SyncFolder(at);
  if (aOptions.RemoveStaleTemporaries) RemoveStaleTemporaries(at);
}

void AppendFileSafely(const std::string& aPath, const std::string& aContent) {
  SafeEntry at;
  if (int code = FindSafely(aPath, SafeLast::kFollow, at); code != 0) {
    ThrowSystemError("Unable to write", aPath, code);
  }
  // Created as it always was (0666 less the umask): the log is read by those it is for.
  UniqueFd fd(
      ::openat(at.Folder.Get(), at.Name.c_str(), O_WRONLY | O_APPEND | O_CREAT | kOpenFlags, 0666));
  if (!fd.Valid()) ThrowSystemError("Unable to write", aPath, errno);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) ThrowSystemError("Unable to write", aPath, errno);
  if (!S_ISREG(st.st_mode)) ThrowNotRegular("Unable to write", aPath);
  WriteAll(fd.Get(), aContent, aPath);
  if (::close(fd.Release()) != 0) ThrowSystemError("Unable to write", aPath, errno);
}

}  // namespace ov8::platform::linux_support
