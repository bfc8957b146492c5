/*
 * Sets glibc malloc once per process: requests under 8 MiB use the heap, which is trimmed only
 * past 32 MiB free.
 */
#include <malloc.h>

#include <mutex>

#include "platform/Memory.h"

namespace ov8::platform {

void KeepFreedMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
  });
}

}  // namespace ov8::platform
