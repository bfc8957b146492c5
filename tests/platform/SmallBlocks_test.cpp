#include "platform/SmallBlocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace ov8::platform {
namespace {

// Every size, around the shelves' edges and past the largest kept: blocks given out again
// after their free, by either delete, never overlap one another.
TEST(SmallBlocksTest, BlocksGivenOutAgainHoldWhatWasWrittenToThem) {
  const std::size_t sizes[] = {0, 1, 15, 16, 17, 24, 100, 1000, 1023, 1024, 1025, 4096};
  struct Held {
    unsigned char* Block;
    std::size_t Size;
    unsigned char Mark;
  };
  std::vector<Held> held;
  const auto take = [&held](std::size_t aSize, unsigned char aMark) {
    auto* block = static_cast<unsigned char*>(::operator new(aSize));
    std::memset(block, aMark, aSize);
    held.push_back({block, aSize, aMark});
  };
  for (int round = 0; round < 3; ++round) {
    for (std::size_t size : sizes) {
      for (int n = 0; n < 40; ++n) take(size, static_cast<unsigned char>(held.size()));
    }
    // Every other block back, half of them without their size, as delete[] gives them.
    std::vector<Held> kept;
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (i % 2 == 0) {
        kept.push_back(held[i]);
      } else if (i % 4 == 1) {
        ::operator delete(held[i].Block, held[i].Size);
      } else {
        ::operator delete(held[i].Block);
      }
    }
    held = kept;
  }
  for (const Held& block : held) {
    for (std::size_t i = 0; i < block.Size; ++i) {
      ASSERT_EQ(block.Block[i], block.Mark) << "block of " << block.Size << " bytes";
    }
    ::operator delete(block.Block, block.Size);
  }
}

// A new thread, so that no block the test framework freed is on the shelves.
template <class Body>
void OnFreshThread(Body aBody) {
  std::thread(aBody).join();
}

TEST(SmallBlocksTest, AFreedSmallBlockServesTheNextRequestOfItsShelf) {
  OnFreshThread([] {
    void* const block = ::operator new(100);
    ::operator delete(block, 100);
    EXPECT_GE(SmallBlocksKept(), 100u);
    void* const again = ::operator new(100);
    EXPECT_EQ(again, block);
    EXPECT_EQ(SmallBlocksKept(), 0u);
    ::operator delete(again, 100);

    void* const large = ::operator new(kSmallBlockLargest + 1);
    const std::size_t before = SmallBlocksKept();
    ::operator delete(large, kSmallBlockLargest + 1);
    EXPECT_EQ(SmallBlocksKept(), before) << "a block larger than the largest kept";
  });
}

TEST(SmallBlocksTest, AThreadKeepsNoMoreThanTheCap) {
  OnFreshThread([] {
    std::vector<void*> blocks(2 * kSmallBlocksKeptCap / kSmallBlockLargest);
    for (void*& block : blocks) block = ::operator new(kSmallBlockLargest);
    for (void* block : blocks) ::operator delete(block, kSmallBlockLargest);
    EXPECT_GT(SmallBlocksKept(), 0u);
    EXPECT_LE(SmallBlocksKept(), kSmallBlocksKeptCap);
  });
}

// A destructor that runs after the thread's shelves were swept frees its block at once
// instead of keeping it where nothing would free it again.
struct FreesLate {
  void* Block = nullptr;
  std::size_t* KeptAfter = nullptr;
  ~FreesLate() {
    ::operator delete(Block, 64);
    *KeptAfter = SmallBlocksKept();
  }
};
thread_local FreesLate tFreesLate;

TEST(SmallBlocksTest, BlocksFreedAfterTheThreadsShelvesWereSweptAreNotKept) {
  std::size_t keptAfter = 1;
  std::size_t keptBefore = 0;
  OnFreshThread([&] {
    // Made before the first block is kept, so destroyed after the shelves are swept.
    tFreesLate.KeptAfter = &keptAfter;
    tFreesLate.Block = ::operator new(64);
    ::operator delete(::operator new(32), 32);
    keptBefore = SmallBlocksKept();
  });
  EXPECT_GT(keptBefore, 0u);
  EXPECT_EQ(keptAfter, 0u);
}

// The same address, which the compiler cannot tell is the same: the tests below use blocks after
// their free on purpose.
void* Opaque(void* aBlock) {
  asm volatile("" : "+r"(aBlock));
  return aBlock;
}

// A block freed twice would be handed out twice, to two owners that then write over each other:
// the second free stops the process instead, whichever delete and thread it comes through.
TEST(SmallBlocksDeathTest, ASecondFreeOfAKeptBlockStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto twice = [](bool aSizedSecond, bool aOtherThread) {
    OnFreshThread([=] {
      void* const first = ::operator new(48);
      void* const block = Opaque(first);
      ::operator delete(first, 48);
      const auto again = [=] {
        if (aSizedSecond) {
          ::operator delete(block, 48);
        } else {
          ::operator delete(block);
        }
      };
      if (aOtherThread) {
        OnFreshThread(again);
      } else {
        again();
      }
    });
  };
  for (const bool sized : {true, false}) {
    for (const bool otherThread : {false, true}) {
      EXPECT_DEATH(twice(sized, otherThread), "freed twice")
          << "sized " << sized << ", other thread " << otherThread;
    }
  }
}

// Bytes written into a kept block through a dangling pointer cannot aim a later allocation at an
// address of the writer's choice: the link is not stored as a plain address, and a kept block
// found overwritten when the thread's shelves are swept stops the process.
TEST(SmallBlocksDeathTest, AKeptBlockOverwrittenThroughADanglingPointerIsNotHandedOut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  OnFreshThread([] {
    void* const first = ::operator new(64);
    void* const second = ::operator new(64);
    void* const kept = Opaque(second);
    const auto firstAt = reinterpret_cast<std::uintptr_t>(first);
    const auto secondAt = reinterpret_cast<std::uintptr_t>(second);
    ::operator delete(first, 64);
    ::operator delete(second, 64);
    std::uintptr_t link = 0;
    std::memcpy(&link, kept, sizeof link);
    EXPECT_NE(link, firstAt);
    void* const again = ::operator new(64);
    void* const later = ::operator new(64);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(again), secondAt);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(later), firstAt);
    ::operator delete(again, 64);
    ::operator delete(later, 64);
  });
  EXPECT_DEATH(OnFreshThread([] {
                 static char target[64];
                 void* const taken = ::operator new(64);
                 void* const block = Opaque(taken);
                 ::operator delete(taken, 64);
                 const void* const aim[2] = {target, target};
                 std::memcpy(block, aim, sizeof aim);  // the write after the free
               }),
               "overwritten");
}

}  // namespace
}  // namespace ov8::platform
