#include "platform/Descriptors.h"

namespace ov8::platform {

// Windows sets no per-process limit on handles or sockets that a program could raise.
std::size_t RaiseDescriptorLimit() { return 0; }

std::size_t DescriptorLimit() { return 0; }

}  // namespace ov8::platform
