#include "platform/SharedMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace ov8::platform {
namespace {

// Readers and a writer take turns many times; no reader may ever see the writer inside, and
// the writer never sees a reader. A bounded count of rounds, no timing.
TEST(SharedMutexTest, WriterNeverBesideReaders) {
  SharedMutex lock;
  std::atomic<int> readersInside{0};
  std::atomic<bool> writerInside{false};
  std::atomic<int> readerSawWriter{0};
  std::atomic<int> writerSawReader{0};
  constexpr int kRounds = 20000;

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::shared_lock read(lock);
        readersInside.fetch_add(1);
        if (writerInside.load()) readerSawWriter.fetch_add(1);
        readersInside.fetch_sub(1);
      }
    });
  }
  std::thread writer([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::unique_lock write(lock);
      writerInside.store(true);
      if (readersInside.load() != 0) writerSawReader.fetch_add(1);
      writerInside.store(false);
    }
  });
  for (auto& reader : readers) reader.join();
  writer.join();
  EXPECT_EQ(0, readerSawWriter.load());
  EXPECT_EQ(0, writerSawReader.load());
}

TEST(SharedMutexTest, TryLockRespectsHolders) {
  SharedMutex lock;
  {
    std::shared_lock read(lock);
    EXPECT_FALSE(lock.try_lock());
    EXPECT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();
  }
  {
    std::unique_lock write(lock);
    std::thread other([&] {
      EXPECT_FALSE(lock.try_lock_shared());
      EXPECT_FALSE(lock.try_lock());
    });
    other.join();
  }
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

}  // namespace
}  // namespace ov8::platform
