#include <malloc.h>

#include <cstdlib>
#include <new>

#include "platform/SmallBlocks.h"

namespace ov8::platform {
namespace {

constexpr std::size_t kStep = 16;
// Shelf c holds blocks that fit any request of up to c * kStep bytes.
constexpr std::size_t kShelves = kSmallBlockLargest / kStep + 1;

struct FreeBlock {
  FreeBlock* Next;
};

// Trivially destructible, so reaching it costs no guard and it stays usable while the
// thread's other destructors run.
struct Shelves {
  FreeBlock* Heads[kShelves];
  std::size_t KeptBytes;
  bool Armed;
  bool Gone;
};
constinit thread_local Shelves tShelves{};

struct Sweeper {
  ~Sweeper() {
    for (FreeBlock*& head : tShelves.Heads) {
      while (FreeBlock* block = head) {
        head = block->Next;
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
      tShelves.Heads[shelf] = block->Next;
      tShelves.KeptBytes -= shelf * kStep;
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
  const std::size_t bytes = aShelf * kStep;
  if (aShelf == 0 || aShelf >= kShelves || shelves.Gone ||
      shelves.KeptBytes + bytes > kSmallBlocksKeptCap) {
    std::free(aBlock);
    return;
  }
  // The first block kept makes the thread sweep its shelves when it ends.
  if (!shelves.Armed) tSweeper.Arm();
  auto* block = static_cast<FreeBlock*>(aBlock);
  block->Next = shelves.Heads[aShelf];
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
