#include "platform/Memory.h"

namespace ov8::platform {

// The Windows heap keeps freed blocks for reuse by itself (low-fragmentation heap); there is
// nothing to set.
void KeepFreedMemory() {}

}  // namespace ov8::platform
