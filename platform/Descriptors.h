#pragma once

#include <cstddef>

namespace ov8::platform {

// Raises the process's soft limit on open descriptors to its hard limit, so that a server
// holding many connections at once is not refused long before what it was granted. For a
// server program's start-up; later calls only report. Returns the soft limit in force
// afterwards; 0 when the system has no such limit or does not tell it.
std::size_t RaiseDescriptorLimit();

// The soft limit on open descriptors in force now; 0 when none or unknown.
std::size_t DescriptorLimit();

}  // namespace ov8::platform
