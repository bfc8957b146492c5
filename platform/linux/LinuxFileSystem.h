#pragma once

#include <memory>

#include "platform/FileSystem.h"

namespace ov8::platform {

// The real file system. Its locks are those of LinuxFileLock.h.
std::unique_ptr<FileSystem> NewLinuxFileSystem();

}  // namespace ov8::platform
