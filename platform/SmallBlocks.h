#pragma once

#include <cstddef>

namespace ov8::platform {

// The engine's programs replace operator new and delete (on Linux, and not where a sanitizer
// or the fuzzer watches every allocation): a thread keeps the small blocks it frees, by size,
// for its next allocations of that size: a lane with dozens of searches in flight frees many
// blocks of one size before it allocates that size again, more than malloc's own per-thread
// cache keeps. A kept block's link is mixed with a secret of the process, and a block freed
// while it is kept (a second free) stops the process, as malloc's own checks would.
inline constexpr std::size_t kSmallBlockLargest = 1024;
// What one thread keeps at most; beyond it a freed block goes back to malloc.
inline constexpr std::size_t kSmallBlocksKeptCap = 512 * 1024;

// Bytes the calling thread keeps now.
std::size_t SmallBlocksKept();

}  // namespace ov8::platform
