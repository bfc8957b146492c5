#pragma once

namespace ov8::platform {

// Has the allocator keep memory the process frees instead of handing it back to the system
// at once. A listener allocates and frees answers of tens of kilobytes at a high rate: handed
// back, that memory is faulted in again for the next answer, and unmapping it interrupts
// every other thread. Kept, the process stays at the size of its busiest moment. For a
// server program's start-up; once per process, later calls do nothing.
void KeepFreedMemory();

}  // namespace ov8::platform
