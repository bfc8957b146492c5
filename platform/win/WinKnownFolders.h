#pragma once

#include <string>

#include "platform/SystemInfo.h"

namespace ov8::platform {

// The folder as SHGetKnownFolderPath gives it (program files, common application data,
// the user's folders); empty when the system does not know it.
std::string WinKnownFolder(SpecialFolder aFolder);

}  // namespace ov8::platform
