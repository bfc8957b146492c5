#pragma once

#include <memory>

#include "platform/FileSystem.h"

namespace ov8::platform {

// Files and folders through the wide Win32 calls; paths may use "\" or "/".
std::unique_ptr<FileSystem> NewWinFileSystem();

}  // namespace ov8::platform
