// Handing paths to a service's account at installation. Root does this, possibly in folders
// the account owns already (from an earlier installation), where the account may have put
// links or extra names for root's files. So no step follows a link: each name is opened
// relative to its folder's descriptor with O_NOFOLLOW, proven by fstat and changed through
// the descriptor.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/SystemError.h"
#include "platform/linux/LinuxError.h"
#include "platform/linux/LinuxServiceManager.h"
#include "platform/linux/LinuxSupport.h"

namespace ov8::platform {
namespace {

using linux_support::UniqueFd;

constexpr const char* kLabel = "CreateService";

struct AccountIds {
  std::string Name;
  uid_t Uid = 0;
  gid_t Gid = 0;
};

AccountIds FindAccount(const std::string& aAccount) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwnam_r(aAccount.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr)
    throw ESystemError(kLabel, "there is no account \"" + aAccount + "\"");
  return {aAccount, found->pw_uid, found->pw_gid};
}

std::string ParentOf(const std::string& aPath) {
  const std::size_t slash = aPath.find_last_of('/');
  return slash == 0 ? std::string("/") : aPath.substr(0, slash);
}

std::string NameOf(const std::string& aPath) { return aPath.substr(aPath.find_last_of('/') + 1); }

// The folders handed over so far, by their descriptors: what lies in them is opened relative
// to these, so that the account renaming one meanwhile cannot send us elsewhere.
using GivenFolders = std::map<std::string, UniqueFd>;

UniqueFd OpenParent(const std::string& aPath, const GivenFolders& aGiven) {
  const std::string parent = ParentOf(aPath);
  auto given = aGiven.find(parent);
  const int fd = given != aGiven.end() ? ::fcntl(given->second.Get(), F_DUPFD_CLOEXEC, 0)
                                       : ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowSystemError(kLabel, parent, errno);
  return UniqueFd(fd);
}

void Own(int aFd, const std::string& aPath, const AccountIds& aAccount) {
  if (::fchown(aFd, aAccount.Uid, aAccount.Gid) != 0) ThrowSystemError(kLabel, aPath, errno);
}

UniqueFd GiveFolder(int aParent, const AccountPath& aEntry, const AccountIds& aAccount) {
  const std::string name = NameOf(aEntry.Path);
  bool created = ::mkdirat(aParent, name.c_str(), 0755) == 0;
  if (!created && errno != EEXIST) ThrowSystemError(kLabel, aEntry.Path, errno);
  UniqueFd fd(::openat(aParent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid() && (errno == ELOOP || errno == ENOTDIR))
    throw ESystemError(kLabel, aEntry.Path +
                                   " is not a folder (a link or a file): remove it, or name "
                                   "the folder it stands for");
  if (!fd.Valid()) ThrowSystemError(kLabel, aEntry.Path, errno);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) ThrowSystemError(kLabel, aEntry.Path, errno);
  // The engine makes its file anew in such a folder at each start: whoever else may write
  // the folder could put something in its place.
  if (aEntry.How == HandOver::OwnFolder && !created && st.st_uid != aAccount.Uid)
    throw ESystemError(
        kLabel, aEntry.Path + " exists and is not " + aAccount.Name +
                    "'s: the service makes its file there anew at every start and needs a "
                    "folder of its own; name a file in a new folder (INSTALL creates it for " +
                    aAccount.Name + "), or give that folder to " + aAccount.Name + " first");
  if (created || aEntry.How != HandOver::NewFolder) Own(fd.Get(), aEntry.Path, aAccount);
  return fd;
}

void GiveFile(int aParent, const AccountPath& aEntry, const AccountIds& aAccount) {
  const std::string name = NameOf(aEntry.Path);
  constexpr int kOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd fd;
  if (aEntry.How == HandOver::File) {
    fd = UniqueFd(::openat(aParent, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (!fd.Valid() && errno != EEXIST) ThrowSystemError(kLabel, aEntry.Path, errno);
  }
  if (!fd.Valid()) fd = UniqueFd(::openat(aParent, name.c_str(), kOpen));
  const bool optional = aEntry.How == HandOver::FileIfThere;
  struct stat st {};
  if (fd.Valid() && ::fstat(fd.Get(), &st) != 0) ThrowSystemError(kLabel, aEntry.Path, errno);
  // A link, or a second name of a file elsewhere, would hand that file over.
  const bool plain = fd.Valid() && S_ISREG(st.st_mode) && st.st_nlink == 1;
  if (plain) return Own(fd.Get(), aEntry.Path, aAccount);
  if (optional) return;  // nothing of ours there: the engine makes the file
  if (!fd.Valid() && errno != ELOOP) ThrowSystemError(kLabel, aEntry.Path, errno);
  throw ESystemError(kLabel, aEntry.Path +
                                 " is not a plain file (a link, a folder, or a file with "
                                 "other names): remove it, or name another file");
}

}  // namespace

void GiveToAccount(const std::string& aAccount, const std::vector<AccountPath>& aPaths) {
  const AccountIds account = FindAccount(aAccount);
  GivenFolders given;
  for (const AccountPath& entry : aPaths) {
    if (entry.Path.size() < 2 || entry.Path.front() != '/' || entry.Path.back() == '/')
      throw ESystemError(kLabel, "invalid path \"" + entry.Path + "\" to hand over");
    UniqueFd parent = OpenParent(entry.Path, given);
    if (entry.How == HandOver::File || entry.How == HandOver::FileIfThere)
      GiveFile(parent.Get(), entry, account);
    else
      given[entry.Path] = GiveFolder(parent.Get(), entry, account);
  }
}

}  // namespace ov8::platform
