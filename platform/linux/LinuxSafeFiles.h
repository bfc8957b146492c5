#pragma once

#include <optional>
#include <string>

#include "platform/FileSystem.h"

namespace ov8::platform::linux_support {

// The file operations of the Linux FileSystem that write or read content, on paths walked as
// LinuxSafePath.h says: a link that another account could have planted on the way is never
// followed, and the last component is opened with O_NOFOLLOW. Failures raise EOV8Error with
// the operation, the path and the reason. Thread-safe.

// The whole file; nullopt when it does not exist. Anything but a regular file is refused.
std::optional<std::string> ReadFileSafely(const std::string& aPath);

// Writes a temporary file beside aPath, created 0600 with O_EXCL, and renames it over aPath.
// A regular file found there hands on its owner, group, permission bits (never the
// set-user-id, set-group-id or sticky bits) and access ACL, which the temporary file gets
// only once its content is on disk. A link or anything else found there is replaced as if
// nothing were there, its target left alone.
void ReplaceFileSafely(const std::string& aPath, const std::string& aContent,
                       const ReplaceOptions& aOptions);

// Appends to a regular file, creating it (0666 less the umask) when missing.
void AppendFileSafely(const std::string& aPath, const std::string& aContent);

}  // namespace ov8::platform::linux_support
