/*
 * Keeps named blocks as shared State objects in a map under the owner's lock. Every handle holds
 * the same shared_ptr, so a write through one handle shows through the others and through the test
 * accessors. Create adds a state held by the configured process id and returns the creator's
 * handle, whose destruction removes the name. Open hands out non-creator handles only while the
 * block has a holder; it treats a holderless block as stale and drops it. Each failure switch
 * fires on the next matching call and then clears.
 */
#include "platform/testing/FakeSharedBlocks.h"

#include <algorithm>
#include <cstring>

namespace ov8::platform {

// Bytes start zeroed; an empty Holder marks the block as stale.
struct FakeSharedBlocks::State {
  std::array<std::uint8_t, kSharedBlockSize> Bytes{};
  std::optional<std::uint32_t> Holder;
  std::string BackingFile;
  SharedBlockSecurity Security{"root", "root", 0, 0};
};

class FakeSharedBlock final : public SharedBlock {
 public:
  FakeSharedBlock(FakeSharedBlocks& aOwner, std::string aName,
                  std::shared_ptr<FakeSharedBlocks::State> aState, bool aCreator)
      : zOwner(aOwner), zName(std::move(aName)), zState(std::move(aState)), zCreator(aCreator) {}

  // Only the creator's handle removes the name, and only while the map still holds this same
  // state, so a block re-created or planted under that name later is left alone.
  ~FakeSharedBlock() override {
    if (!zCreator) return;
    std::lock_guard guard(zOwner.zLock);
    auto found = zOwner.zBlocks.find(zName);
    if (found != zOwner.zBlocks.end() && found->second == zState) zOwner.zBlocks.erase(found);
  }

  void Read(std::size_t aOffset, std::span<std::uint8_t> aOut) const override {
    // The range is checked before the lock is taken; the block size is a constant, so that check
    // needs no lock.
    CheckRange(aOffset, aOut.size());
    std::lock_guard guard(zOwner.zLock);
    std::memcpy(aOut.data(), zState->Bytes.data() + aOffset, aOut.size());
  }

  void Write(std::size_t aOffset, std::span<const std::uint8_t> aIn) override {
    CheckRange(aOffset, aIn.size());
    std::lock_guard guard(zOwner.zLock);
    std::memcpy(zState->Bytes.data() + aOffset, aIn.data(), aIn.size());
  }

  std::optional<std::uint32_t> LockHolder() const override {
    std::lock_guard guard(zOwner.zLock);
    return zState->Holder;
  }

  void TerminateHolder(std::uint32_t aProcessId) override {
    std::lock_guard guard(zOwner.zLock);
    // The error is copied out and cleared before throwing, so only this one call fails.
    if (zOwner.zTerminateFailure) {
      ESystemError error = *zOwner.zTerminateFailure;
      zOwner.zTerminateFailure.reset();
      throw error;
    }
    // Only the recorded holder can be ended; a wrong id, or a stale block whose Holder is empty,
    // throws NotTheLockHolder.
    if (zState->Holder != aProcessId) throw NotTheLockHolder(aProcessId);
    zOwner.zTerminated.push_back(aProcessId);
    // The killed process's block is gone with it.
    zState->Holder.reset();
    auto found = zOwner.zBlocks.find(zName);
    // The name is freed so that a following Create succeeds; handles already open keep their own
    // state object.
    if (found != zOwner.zBlocks.end() && found->second == zState) zOwner.zBlocks.erase(found);
  }

  SharedBlockSecurity Security() const override {
    std::lock_guard guard(zOwner.zLock);
    return zState->Security;
  }

 private:
  static void CheckRange(std::size_t aOffset, std::size_t aSize) {
    // Checking the offset first and then comparing size with the room left means offset plus size
    // can never overflow: offset 10 with size kSharedBlockSize-10 passes, and one byte more
    // throws.
    if (aOffset > kSharedBlockSize || aSize > kSharedBlockSize - aOffset)
      throw EOV8Error("shared block access outside the block");
  }

  FakeSharedBlocks& zOwner;
  std::string zName;
  std::shared_ptr<FakeSharedBlocks::State> zState;
  bool zCreator;
};

std::unique_ptr<SharedBlock> FakeSharedBlocks::Open(const std::string& aName) {
  std::lock_guard guard(zLock);
  if (zOpenFailure) {
    ESystemError error = *zOpenFailure;
    zOpenFailure.reset();
    throw error;
  }
  auto found = zBlocks.find(aName);
  // nullptr rather than an exception means no instance holds the name.
  if (found == zBlocks.end()) return nullptr;
  // A block whose holder died is removed here, so the next Create of that name succeeds.
  if (!found->second->Holder) {
    zBlocks.erase(found);  // stale
    return nullptr;
  }
  return std::make_unique<FakeSharedBlock>(*this, aName, found->second, false);
}

std::unique_ptr<SharedBlock> FakeSharedBlocks::Create(const std::string& aName,
                                                      const std::string& aBackingFile) {
  std::lock_guard guard(zLock);
  if (zCreateFailure) {
    ESystemError error = *zCreateFailure;
    zCreateFailure.reset();
    throw error;
  }
  // A stale block still makes Create fail, since only Open clears stale names.
  if (zBlocks.count(aName) != 0) throw ESystemError(kBlockCreateLabel, "File exists");
  auto state = std::make_shared<State>();
  // The creating process becomes the holder, so an Open through another handle finds a live block.
  state->Holder = zProcessId;
  state->BackingFile = aBackingFile;
  zBlocks[aName] = state;
  return std::make_unique<FakeSharedBlock>(*this, aName, state, true);
}

void FakeSharedBlocks::SetProcessId(std::uint32_t aProcessId) {
  std::lock_guard guard(zLock);
  zProcessId = aProcessId;
}

void FakeSharedBlocks::PlantInstance(const std::string& aName, std::uint32_t aProcessId) {
  std::lock_guard guard(zLock);
  auto state = std::make_shared<State>();
  state->Holder = aProcessId;
  // Replaces any block of that name; handles of the old block keep their own state, and the
  // backing file stays empty.
  zBlocks[aName] = state;
}

void FakeSharedBlocks::DropHolder(const std::string& aName) {
  std::lock_guard guard(zLock);
  auto found = zBlocks.find(aName);
  if (found != zBlocks.end()) found->second->Holder.reset();
}

bool FakeSharedBlocks::Exists(const std::string& aName) const {
  std::lock_guard guard(zLock);
  return zBlocks.count(aName) != 0;
}

std::array<std::uint8_t, kSharedBlockSize> FakeSharedBlocks::Bytes(const std::string& aName) const {
  std::lock_guard guard(zLock);
  auto found = zBlocks.find(aName);
  // An unknown name gives a zero-filled array rather than an error.
  return found == zBlocks.end() ? std::array<std::uint8_t, kSharedBlockSize>{}
                                : found->second->Bytes;
}

void FakeSharedBlocks::SetBytes(const std::string& aName, std::size_t aOffset,
                                std::span<const std::uint8_t> aIn) {
  std::lock_guard guard(zLock);
  auto found = zBlocks.find(aName);
  // The same overflow-free range check as CheckRange, except that an unknown name also throws.
  if (found == zBlocks.end() || aOffset > kSharedBlockSize ||
      aIn.size() > kSharedBlockSize - aOffset)
    throw EOV8Error("FakeSharedBlocks::SetBytes: no such block or range");
  std::copy(aIn.begin(), aIn.end(), found->second->Bytes.begin() + aOffset);
}

std::string FakeSharedBlocks::BackingFile(const std::string& aName) const {
  std::lock_guard guard(zLock);
  auto found = zBlocks.find(aName);
  return found == zBlocks.end() ? std::string() : found->second->BackingFile;
}

void FakeSharedBlocks::SetSecurity(const std::string& aName, const SharedBlockSecurity& aSecurity) {
  std::lock_guard guard(zLock);
  auto found = zBlocks.find(aName);
  // An unknown name is ignored.
  if (found != zBlocks.end()) found->second->Security = aSecurity;
}

void FakeSharedBlocks::FailNextOpen(const ESystemError& aError) {
  std::lock_guard guard(zLock);
  zOpenFailure = aError;
}

void FakeSharedBlocks::FailNextCreate(const ESystemError& aError) {
  std::lock_guard guard(zLock);
  zCreateFailure = aError;
}

void FakeSharedBlocks::FailNextTerminate(const ESystemError& aError) {
  std::lock_guard guard(zLock);
  zTerminateFailure = aError;
}

std::vector<std::uint32_t> FakeSharedBlocks::Terminated() const {
  std::lock_guard guard(zLock);
  return zTerminated;
}

}  // namespace ov8::platform
