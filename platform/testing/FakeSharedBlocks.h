#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/SharedBlock.h"
#include "platform/SystemError.h"

namespace ov8::platform {

// Named blocks in memory, shared by every SharedBlock handed out for the same name, so that
// one test can play the running instance and the second process. A block created here is
// held by ProcessId() until its handle goes; PlantInstance plays a block of another process.
class FakeSharedBlocks final : public SharedBlocks {
 public:
  FakeSharedBlocks() = default;
  FakeSharedBlocks(const FakeSharedBlocks&) = delete;
  FakeSharedBlocks& operator=(const FakeSharedBlocks&) = delete;

  std::unique_ptr<SharedBlock> Open(const std::string& aName) override;
  std::unique_ptr<SharedBlock> Create(const std::string& aName,
                                      const std::string& aBackingFile) override;

  // The id that Create records as lock holder (default 4242).
  void SetProcessId(std::uint32_t aProcessId);
  // A live block of another process, zero-filled, held by aProcessId.
  void PlantInstance(const std::string& aName, std::uint32_t aProcessId);
  // The holder of aName's block dies without removing it: the block becomes stale.
  void DropHolder(const std::string& aName);

  bool Exists(const std::string& aName) const;
  // The block's bytes (all zero when it does not exist).
  std::array<std::uint8_t, kSharedBlockSize> Bytes(const std::string& aName) const;
  void SetBytes(const std::string& aName, std::size_t aOffset, std::span<const std::uint8_t> aIn);
  // The backing file given to Create, empty for none or when the block does not exist.
  std::string BackingFile(const std::string& aName) const;
  void SetSecurity(const std::string& aName, const SharedBlockSecurity& aSecurity);

  // Failure switches: the next call of that kind raises the error (once).
  void FailNextOpen(const ESystemError& aError);
  void FailNextCreate(const ESystemError& aError);
  void FailNextTerminate(const ESystemError& aError);

  // Process ids ended by TerminateHolder, in order.
  std::vector<std::uint32_t> Terminated() const;

 private:
  friend class FakeSharedBlock;
  struct State;
  mutable std::mutex zLock;
  std::map<std::string, std::shared_ptr<State>> zBlocks;
  std::uint32_t zProcessId = 4242;
  std::optional<ESystemError> zOpenFailure;
  std::optional<ESystemError> zCreateFailure;
  std::optional<ESystemError> zTerminateFailure;
  std::vector<std::uint32_t> zTerminated;
};

}  // namespace ov8::platform
