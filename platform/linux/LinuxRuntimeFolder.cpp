/*
 * Picks and opens the folder for runtime files, refusing one that another account could have
 * prepared. FindRuntimeFolder only chooses a path, and it looks at the disk only for /run/<name>.
 * OpenRuntimeFolder creates and opens the folder, then checks the opened descriptor, so the checks
 * hold for the folder actually held and not for a name that could be swapped. Refusals raise
 * ESystemError, naming the path and the variables that override it.
 */
#include "platform/linux/LinuxRuntimeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemError.h"
#include "platform/linux/LinuxError.h"

namespace ov8::platform::linux_support {
namespace {

// The folder counts as ours when it is a real folder owned by the effective user with no group or
// other write bit: 0755 passes, 0775 does not.
bool IsOwnFolder(const struct stat& aStat) {
  return S_ISDIR(aStat.st_mode) && aStat.st_uid == ::geteuid() && (aStat.st_mode & 022) == 0;
}

[[noreturn]] void RefuseFolder(const RuntimeFolder& aFolder, const char* aLabel,
                               const std::string& aWhy) {
  throw ESystemError(aLabel, aFolder.Path + " " + aWhy +
                                 ", so it cannot be this program's private runtime folder; "
                                 "remove it, or set OV8_RUNTIME_DIR or XDG_RUNTIME_DIR to a "
                                 "folder only this account can write");
}

}  // namespace

RuntimeFolder FindRuntimeFolder(const std::string& aName, const std::string& aFallbackBase) {
  const std::string set = EnvironmentOr("OV8_RUNTIME_DIR", "");
  if (!set.empty()) return {set, false};
  const std::string system = "/run/" + aName;
  struct stat st {};
  // lstat makes a link at /run/<name> fail the test. Root takes /run/<name> unchecked, and
  // OpenRuntimeFolder checks it later.
  if (::geteuid() == 0 || (::lstat(system.c_str(), &st) == 0 && IsOwnFolder(st)))
    return {system, true};
  const std::string user = EnvironmentOr("XDG_RUNTIME_DIR", "");
  // A relative XDG_RUNTIME_DIR is ignored. For uid 1000 with neither variable set, the default
  // base gives /dev/shm/<name>-1000.
  if (!user.empty() && user.front() == '/') return {user + "/" + aName, true};
  return {aFallbackBase + "/" + aName + "-" + std::to_string(::geteuid()), true};
}

UniqueFd OpenRuntimeFolder(const RuntimeFolder& aFolder, const char* aLabel, bool aCreate) {
  // The folder given by OV8_RUNTIME_DIR is the administrator's choice, links included.
  const int follow = aFolder.Private ? O_NOFOLLOW : 0;
  if (aCreate && ::mkdir(aFolder.Path.c_str(), 0700) != 0 && errno != EEXIST)
    ThrowSystemError(aLabel, "", errno);
  UniqueFd folder(::open(aFolder.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow));
  if (!folder.Valid()) {
    const int error = errno;
    // Missing and not to be made: the invalid descriptor tells the caller.
    if (error == ENOENT && !aCreate) return folder;
    if (aFolder.Private && (error == ELOOP || error == ENOTDIR))
      RefuseFolder(aFolder, aLabel, "is a link or not a folder");
    struct stat st {};
    // lstat can still read the owner from the parent folder, to name it in the message.
    if (aFolder.Private && error == EACCES && ::lstat(aFolder.Path.c_str(), &st) == 0)
      RefuseFolder(aFolder, aLabel,
                   "belongs to another account (uid " + std::to_string(st.st_uid) + ")");
    ThrowSystemError(aLabel, "", error);
  }
  if (!aFolder.Private) return folder;
  struct stat st {};
  if (::fstat(folder.Get(), &st) != 0) ThrowSystemError(aLabel, "", errno);
  // Root's own folder may have been handed to the service's account by systemd.
  const bool rootsFolder = ::geteuid() == 0 && (st.st_mode & 022) == 0;
  if (!IsOwnFolder(st) && !rootsFolder) {
    RefuseFolder(aFolder, aLabel,
                 st.st_uid != ::geteuid()
                     ? "belongs to another account (uid " + std::to_string(st.st_uid) + ")"
                     : std::string("can be written by other accounts"));
  }
  // Ours, but readable by others (made by hand): the names in it are nobody else's business.
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) (void)::fchmod(folder.Get(), 0700);
  return folder;
}

}  // namespace ov8::platform::linux_support
