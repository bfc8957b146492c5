#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ov8::platform {

// One entry of a folder listing.
struct DirEntry {
  std::string Name;  // the entry's name, without the folder
  bool IsDirectory = false;
  std::uint64_t Size = 0;           // bytes; 0 for folders
  std::int64_t ModifiedUnixMs = 0;  // last write, milliseconds since 1970-01-01 UTC
};

// Held while a cross-process lock is held; releasing it (destruction) unlocks.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// How ReplaceFile treats the file. On Linux an existing regular file always keeps its owner,
// group, permission bits and POSIX ACL; the set-user-id, set-group-id and sticky bits are never
// passed on. On Windows it keeps its access list only when that list admits nobody but the
// system, administrators and the writer. A link at the path is replaced itself, never its
// target.
struct ReplaceOptions {
  // A file that does not exist yet is created readable and writable by its owner only
  // (0600), and, when the caller may give files away, owned by the owner of its folder: so a
  // folder handed to a service account keeps that account's secrets readable by it alone.
  bool Private = false;
  // Temporary files that writers which died mid-write left beside the file are removed.
  bool RemoveStaleTemporaries = false;
};

// Files and folders. Paths are UTF-8 with "/" separators.
// Failures that the callers must see are raised as EOV8Error with the operation, the path
// and the system's reason in the message. All methods are safe to call from several threads.
// The methods that read or write content, create folders, remove, rename or set times never
// follow a link that another account controls (one in a folder of another ordinary account,
// or one that account made), and never pass from one ordinary account's folder into
// another's: such a path is refused, so that a folder handed to a service account cannot
// redirect root's writes.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual bool Exists(const std::string& aPath) = 0;
  virtual bool IsDirectory(const std::string& aPath) = 0;

  // Creates the folder and any missing parents. False when it cannot be created.
  virtual bool CreateDirectories(const std::string& aPath) = 0;

  // The whole file, or nullopt when it does not exist. Raises on any other failure.
  virtual std::optional<std::string> ReadFile(const std::string& aPath) = 0;

  // Replaces the file whole: a reader sees the old content or the new, never a part.
  // Writes a temporary file in the same folder and renames it over the old one. The temporary
  // file is readable by its owner only until its content is complete. Raises on failure.
  virtual void ReplaceFile(const std::string& aPath, const std::string& aContent,
                           const ReplaceOptions& aOptions = {}) = 0;

  // Appends aContent at the file's end in one write, creating the file when missing. The cost
  // does not depend on the file's size. Raises on failure, also when the path names anything
  // but a regular file.
  virtual void AppendFile(const std::string& aPath, const std::string& aContent) = 0;

  // False when the file did not exist or could not be removed.
  virtual bool RemoveFile(const std::string& aPath) = 0;

  // Renames within one file system, replacing the target. Raises on failure.
  virtual void Rename(const std::string& aFrom, const std::string& aTo) = 0;

  // The folder's entries without "." and "..", in no particular order. Empty when the folder
  // cannot be read.
  virtual std::vector<DirEntry> ListDirectory(const std::string& aPath) = 0;

  // nullopt when the file does not exist.
  virtual std::optional<DirEntry> Stat(const std::string& aPath) = 0;

  // Sets the file's last write time (milliseconds since 1970-01-01 UTC). Raises on failure,
  // also when the file does not exist.
  virtual void SetModifiedTime(const std::string& aPath, std::int64_t aUnixMs) = 0;

  // An exclusive lock shared by every process that locks the same path, had within aWait
  // (zero: one try) or not at all: nullptr when another holder kept it that long. The lock
  // lives apart from the file, in a place only the program's own account (and the system's
  // administrator) can reach, so no other account can hold it; the file itself may be
  // replaced while the lock is held. Raises when the lock cannot be taken at all.
  virtual std::unique_ptr<FileLock> LockExclusive(const std::string& aPath,
                                                  std::chrono::milliseconds aWait) = 0;

  // Removes "<aPath>.lock", the lock file that older builds kept beside a locked file, when
  // it is a plain file; never follows a link. True when one was removed.
  virtual bool RemoveOldLockFile(const std::string& aPath) = 0;
};

}  // namespace ov8::platform
