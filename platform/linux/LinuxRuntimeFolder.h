#pragma once

#include <string>

#include "platform/linux/LinuxSupport.h"

namespace ov8::platform::linux_support {

// The program's runtime folder: the shared status block and the cross-process locks live
// there, and only the engine's account (and root) can reach into it.
inline constexpr const char* kRuntimeFolderName = "OV8_ZTWLAPIservice";

struct RuntimeFolder {
  std::string Path;
  bool Private = false;  // a folder only the engine's account (or root) can write
};

// OV8_RUNTIME_DIR when set, as given. Otherwise a folder of the program's own, which no other
// account can write, so that nobody can take a name in it before the engine starts:
// /run/<name> for root and for the account that owns it (systemd makes it for the service,
// RuntimeDirectory=), else $XDG_RUNTIME_DIR/<name>, else <aFallbackBase>/<name>-<uid>.
RuntimeFolder FindRuntimeFolder(const std::string& aName,
                                const std::string& aFallbackBase = "/dev/shm");

// The folder opened (O_DIRECTORY; a private one never through a link), made with mode 0700
// first when aCreate and it is missing (not its parents). A private folder must be this account's,
// not a link, and closed to every other account; root also takes a folder systemd handed to the
// service's account. Raises ESystemError with aLabel and, for a folder someone else holds, its path
// and the fix. An invalid descriptor when the folder is missing and aCreate is not set.
UniqueFd OpenRuntimeFolder(const RuntimeFolder& aFolder, const char* aLabel, bool aCreate);

}  // namespace ov8::platform::linux_support
