#pragma once

#include <memory>
#include <string>

#include "platform/FileSystem.h"

namespace ov8::platform {

// Files and folders through the wide Win32 calls; paths may use "\" or "/".
// Folders that CreateDirectories makes below the common application-data folder (where
// every user may create folders of their own) get the data tree's access list: the system
// and administrators full control, the process's account modify, nobody else, nothing
// inherited from above. A replaced file keeps its old list only when that admits nobody but
// the system, administrators and the writer; else a folder closed to users passes its list
// on, and a private file elsewhere admits its account, the system and administrators only.
std::unique_ptr<FileSystem> NewWinFileSystem();
// The same with another folder in place of the common application-data folder (tests);
// empty for none.
std::unique_ptr<FileSystem> NewWinFileSystem(const std::string& aProtectedRoot);

}  // namespace ov8::platform
