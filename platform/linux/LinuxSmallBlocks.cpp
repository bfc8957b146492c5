#include <malloc.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/SmallBlocks.h"

namespace ov8::platform {
namespace {

constexpr std::size_t kStep = 16;
// Shelf c holds blocks that fit any request of up to c * kStep bytes.
constexpr std::size_t kShelves = kSmallBlockLargest / kStep + 1;

// A kept block's first word links it to the next one on its shelf, mixed with a secret of the
// process, so that bytes written through a dangling pointer cannot aim a later allocation at an
// address of the writer's choice; its second word, the secret itself, marks it as kept until it
// is given out again. Every block has room for both: the smallest shelf holds 16 bytes.
struct FreeBlock {
  std::uintptr_t Next;
  std::uintptr_t Mark;
};

// Trivially destructible, so reaching it costs no guard and it stays usable while the
// thread's other destructors run.
struct Shelves {
  FreeBlock* Heads[kShelves];
  std::size_t KeptBytes;
  std::uintptr_t Secret;  // the process's, copied on the thread's first use
  bool Armed;
  bool Gone;
};
constinit thread_local Shelves tShelves{};

// Zero until the first block is kept; then the same value for the life of the process, whichever
// thread drew it first.
constinit std::atomic<std::uintptr_t> gSecret{0};

[[gnu::noinline]] std::uintptr_t DrawSecret() {
  std::uintptr_t drawn = 0;
  while (drawn == 0) {
    if (::getrandom(&drawn, sizeof drawn, 0) != static_cast<ssize_t>(sizeof drawn)) {
      // No entropy to be had (a seccomp filter, a very old kernel): the address of a local and
      // of the code still differ from one run to the next under address randomisation.
      drawn = reinterpret_cast<std::uintptr_t>(&drawn) ^
              (reinterpret_cast<std::uintptr_t>(&DrawSecret) << 17) ^ 0x9E3779B97F4A7C15u;
    }
  }
  std::uintptr_t expected = 0;
  if (!gSecret.compare_exchange_strong(expected, drawn, std::memory_order_relaxed)) return expected;
  return drawn;
}

[[gnu::noinline]] std::uintptr_t FirstSecret() {
  const std::uintptr_t secret = gSecret.load(std::memory_order_relaxed);
  tShelves.Secret = secret != 0 ? secret : DrawSecret();
  return tShelves.Secret;
}

inline std::uintptr_t Secret() {
  const std::uintptr_t secret = tShelves.Secret;
  return secret != 0 ? secret : FirstSecret();
}

inline std::uintptr_t Mangle(const FreeBlock* aNext, std::uintptr_t aSecret) {
  return reinterpret_cast<std::uintptr_t>(aNext) ^ aSecret;
}

inline FreeBlock* Unmangle(std::uintptr_t aNext, std::uintptr_t aSecret) {
  return reinterpret_cast<FreeBlock*>(aNext ^ aSecret);
}

[[noreturn, gnu::noinline, gnu::cold]] void Corrupted() {
  // Whatever the heap holds now cannot be trusted, not even to format a message.
  static constexpr char kText[] = "OV8: a block was freed twice, or a kept block was overwritten\n";
  (void)!::write(2, kText, sizeof kText - 1);
  std::abort();
}

struct Sweeper {
  ~Sweeper() {
    const std::uintptr_t secret = Secret();
    for (FreeBlock*& head : tShelves.Heads) {
      while (FreeBlock* block = head) {
        if (block->Mark != secret) Corrupted();
        head = Unmangle(block->Next, secret);
        // malloc may hand the block out again with its second word as it is.
        block->Mark = 0;
        std::free(block);
      }
    }
    tShelves.KeptBytes = 0;
    // Whatever the thread frees from here on goes straight back to malloc.
    tShelves.Gone = true;
  }
  void Arm() { tShelves.Armed = true; }
};
thread_local Sweeper tSweeper;

constexpr std::size_t ShelfFor(std::size_t aBytes) { return (aBytes + kStep - 1) / kStep; }

void* Allocate(std::size_t aBytes) {
  if (aBytes == 0) aBytes = 1;
  if (aBytes <= kSmallBlockLargest) {
    const std::size_t shelf = ShelfFor(aBytes);
    if (FreeBlock* block = tShelves.Heads[shelf]) {
      tShelves.Heads[shelf] = Unmangle(block->Next, Secret());
      tShelves.KeptBytes -= shelf * kStep;
      block->Mark = 0;
      return block;
    }
    // The whole shelf's size, so the block can go back on this shelf whoever frees it.
    aBytes = shelf * kStep;
  }
  for (;;) {
    if (void* block = std::malloc(aBytes)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void Keep(void* aBlock, std::size_t aShelf) {
  Shelves& shelves = tShelves;
  auto* block = static_cast<FreeBlock*>(aBlock);
  const std::uintptr_t secret = Secret();
  // A block on any thread's shelf carries its mark until it is given out again.
  if (block->Mark == secret) Corrupted();
  const std::size_t bytes = aShelf * kStep;
  if (aShelf == 0 || aShelf >= kShelves || shelves.Gone ||
      shelves.KeptBytes + bytes > kSmallBlocksKeptCap) {
    std::free(aBlock);
    return;
  }
  // The first block kept makes the thread sweep its shelves when it ends.
  if (!shelves.Armed) tSweeper.Arm();
  block->Next = Mangle(shelves.Heads[aShelf], secret);
  block->Mark = secret;
  shelves.Heads[aShelf] = block;
  shelves.KeptBytes += bytes;
}

}  // namespace

std::size_t SmallBlocksKept() { return tShelves.KeptBytes; }

}  // namespace ov8::platform

void* operator new(std::size_t aBytes) { return ov8::platform::Allocate(aBytes); }

void operator delete(void* aBlock) noexcept {
  if (aBlock == nullptr) return;
  // Any block has room for the largest request its shelf serves.
  ov8::platform::Keep(aBlock, malloc_usable_size(aBlock) / ov8::platform::kStep);
}

void operator delete(void* aBlock, std::size_t aBytes) noexcept {
  if (aBlock == nullptr) return;
  if (aBytes > ov8::platform::kSmallBlockLargest) {
    std::free(aBlock);
    return;
  }
  ov8::platform::Keep(aBlock, ov8::platform::ShelfFor(aBytes == 0 ? 1 : aBytes));
}
