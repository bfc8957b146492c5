#pragma once

#include <cstddef>

namespace ov8::platform {

// What the process may hold of the system's resources. Safe from several threads.
class ProcessResources {
 public:
  virtual ~ProcessResources() = default;

  // Raises the process's soft limit on open descriptors to its hard limit, so that a server
  // holding many connections at once is not refused long before what it was granted. For a
  // server program's start-up; later calls only report. Returns the soft limit in force
  // afterwards; 0 when the system has no such limit or does not tell it.
  virtual std::size_t RaiseDescriptorLimit() = 0;

  // The soft limit on open descriptors in force now; 0 when none or unknown.
  virtual std::size_t DescriptorLimit() = 0;

  // Has the allocator keep memory the process frees instead of handing it back to the system
  // at once. A listener allocates and frees answers of tens of kilobytes at a high rate:
  // handed back, that memory is faulted in again for the next answer, and unmapping it
  // interrupts every other thread. Kept, the process stays at the size of its busiest
  // moment. For a server program's start-up; once per process, later calls do nothing.
  virtual void KeepFreedMemory() = 0;
};

}  // namespace ov8::platform
