#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/linux/LinuxError.h"
#include "platform/linux/LinuxSupport.h"

namespace ov8::platform::linux_support {

// Paths walked one component at a time, so that a folder another account controls cannot
// redirect a write of ours (root's writes into the service account's folders above all).
// Every component is opened with O_NOFOLLOW. A symbolic link is followed only where the
// folder holding it belongs to root or to us and the link itself to root, to us or to that
// folder's owner; a step from a folder of one ordinary account into a folder of another
// ordinary account is refused. Root's own links (/var/run -> /run) keep working.

// Where a path's last component lives: its folder, opened with O_PATH, and its name there.
struct SafeEntry {
  UniqueFd Folder;
  struct stat FolderStat {};
  // The last component; empty when the path names a folder ("/", ".").
  std::string Name;
};

// How the walk treats the path's last component.
enum class SafeLast {
  kKeep,    // taken as it is: a link there is the caller's to replace, never followed
  kFollow,  // a link there is followed under the same rule; Name then names no link
};

// Walks aPath (relative paths from the current folder). 0 on success, else an errno value or
// kRefusedByOwner. The last component need not exist. Thread-safe.
int FindSafely(const std::string& aPath, SafeLast aLast, SafeEntry& aEntry);

// Opens the folder aPath names (O_PATH), creating it and its missing parents (0777 less the
// umask) when aCreate is set. 0, an errno value or kRefusedByOwner. Thread-safe.
int OpenFolderSafely(const std::string& aPath, bool aCreate, SafeEntry& aFolder);

}  // namespace ov8::platform::linux_support
