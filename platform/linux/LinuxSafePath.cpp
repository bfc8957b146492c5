#include "platform/linux/LinuxSafePath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Error.h"
#include "platform/linux/LinuxError.h"

namespace ov8::platform::linux_support {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;
// A folder that another process removes each time we create it is given up on.
constexpr int kMaxCreateAttempts = 100;

enum class Walk { kKeepLast, kFollowLast, kFolder, kCreateFolder };

// Another account could have planted a link in a folder it owns, or pointed one of our links
// at its own folders; a link of root, of ours, or of the owner of a folder of ours or root's
// was made by someone we trust anyway.
bool MayFollow(const struct stat& aFolder, const struct stat& aLink) {
  const uid_t me = ::geteuid();
  const bool trustedFolder = aFolder.st_uid == 0 || aFolder.st_uid == me;
  const bool trustedLink =
      aLink.st_uid == 0 || aLink.st_uid == me || aLink.st_uid == aFolder.st_uid;
  return trustedFolder && trustedLink;
}

// Root's folders may hold anyone's, and anyone's may hold root's; but an account's folder
// holding another account's folder lets the first one swap in what the second one owns.
bool MayEnter(const struct stat& aFrom, const struct stat& aTo) {
  return aFrom.st_uid == 0 || aTo.st_uid == 0 || aFrom.st_uid == aTo.st_uid;
}

// Pushes the components of aPath so that the first one is on top; "" and "." name nothing.
void PushComponents(const std::string& aPath, std::vector<std::string>& aStack) {
  std::size_t end = aPath.size();
  while (end > 0) {
    std::size_t slash = aPath.rfind('/', end - 1);
    std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    std::string name = aPath.substr(begin, end - begin);
    if (!name.empty() && name != ".") aStack.push_back(std::move(name));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

int OpenStart(bool aAbsolute, SafeEntry& aAt) {
  aAt.Folder = UniqueFd(::open(aAbsolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!aAt.Folder.Valid()) return errno;
  return ::fstat(aAt.Folder.Get(), &aAt.FolderStat) == 0 ? 0 : errno;
}

// The text of the link that aLink (O_PATH, O_NOFOLLOW) holds open: read through the
// descriptor, so that it is the link whose owner was checked.
int ReadLink(int aLink, std::string& aTarget) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t got = ::readlinkat(aLink, "", buffer.data(), buffer.size());
    if (got < 0) return errno;
    if (static_cast<std::size_t>(got) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(got));
      aTarget = std::move(buffer);
      return aTarget.empty() ? ENOENT : 0;
    }
    if (buffer.size() >= 65536) return ENAMETOOLONG;
    buffer.resize(buffer.size() * 2);
  }
}

// Follows the link held by aLink from the folder aAt: its components go on top of aTodo.
int FollowLink(int aLink, const struct stat& aLinkStat, SafeEntry& aAt,
               std::vector<std::string>& aTodo, int& aLinks) {
  if (++aLinks > kMaxLinks) return ELOOP;
  if (!MayFollow(aAt.FolderStat, aLinkStat)) return kRefusedByOwner;
  std::string target;
  if (int code = ReadLink(aLink, target); code != 0) return code;
  PushComponents(target, aTodo);
  // An absolute link starts again at the root, which root owns: no step to check.
  return target[0] == '/' ? OpenStart(true, aAt) : 0;
}

// Creates the missing folder aName in aAt. 0 when it now exists (made by us or another).
int CreateFolder(const SafeEntry& aAt, const std::string& aName, int& aAttempts) {
  if (++aAttempts > kMaxCreateAttempts) return ENOENT;
  if (::mkdirat(aAt.Folder.Get(), aName.c_str(), 0777) == 0 || errno == EEXIST) return 0;
  return errno;
}

int WalkPath(const std::string& aPath, Walk aWalk, SafeEntry& aAt) {
  if (aPath.empty()) return ENOENT;
  if (int code = OpenStart(aPath[0] == '/', aAt); code != 0) return code;
  std::vector<std::string> todo;
  PushComponents(aPath, todo);
  int links = 0;
  int creates = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    const bool last = todo.empty();
    if (last && aWalk == Walk::kKeepLast) {
      aAt.Name = std::move(name);
      return 0;
    }
    UniqueFd next(::openat(aAt.Folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!next.Valid() || ::fstat(next.Get(), &st) != 0) {
      const int error = errno;
      if (error == ENOENT && last && aWalk == Walk::kFollowLast) {
        aAt.Name = std::move(name);
        return 0;
      }
      if (error != ENOENT || aWalk != Walk::kCreateFolder) return error;
      if (int code = CreateFolder(aAt, name, creates); code != 0) return code;
      todo.push_back(std::move(name));  // opened like any other on the next turn
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (int code = FollowLink(next.Get(), st, aAt, todo, links); code != 0) return code;
      continue;
    }
    if (last && aWalk == Walk::kFollowLast) {
      aAt.Name = std::move(name);
      return 0;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (!MayEnter(aAt.FolderStat, st)) return kRefusedByOwner;
    aAt.Folder = std::move(next);
    aAt.FolderStat = st;
  }
  aAt.Name.clear();
  return 0;
}

}  // namespace

int FindSafely(const std::string& aPath, SafeLast aLast, SafeEntry& aEntry) {
  int code =
      WalkPath(aPath, aLast == SafeLast::kKeep ? Walk::kKeepLast : Walk::kFollowLast, aEntry);
  // A file has a name of its own; "/" and ".." name folders.
  if (code == 0 && (aEntry.Name.empty() || aEntry.Name == "..")) code = EISDIR;
  return code;
}

int OpenFolderSafely(const std::string& aPath, bool aCreate, SafeEntry& aFolder) {
  return WalkPath(aPath, aCreate ? Walk::kCreateFolder : Walk::kFolder, aFolder);
}

}  // namespace ov8::platform::linux_support
