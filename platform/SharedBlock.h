#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/SystemError.h"

namespace ov8::platform {

// Size of every shared block in bytes.
inline constexpr std::size_t kSharedBlockSize = 2060;

// The labels of a block's failures (ESystemError::Label), the same on every system because
// the engine's log and its callers name them.
inline constexpr const char* kBlockOpenLabel = "OpenFileMapping";
inline constexpr const char* kBlockCreateLabel = "CreateFileMapping";
inline constexpr const char* kBlockFileLabel = "CreateFile";
inline constexpr const char* kBlockKillLabel = "OpenProcess";
inline constexpr const char* kBlockSecurityLabel = "GetSecurityInfoProc";

// What TerminateHolder raises when aProcessId does not hold the instance lock.
ESystemError NotTheLockHolder(std::uint32_t aProcessId);

// Owner and group of a block, as the system names them.
struct SharedBlockSecurity {
  std::string OwnerName;  // account name of the owner; the number when it has no name
  std::string GroupName;  // group name; the number when it has no name
  std::uint32_t OwnerId = 0;
  std::uint32_t GroupId = 0;
};

// One open named block of kSharedBlockSize bytes, shared by every process that opens the
// same name. The mapping lives as long as this object. The bytes have no lock: a reader may
// see a field that another process is rewriting.
// A created block (SharedBlocks::Create) holds the instance lock until it is destroyed; then
// the name (and a backing file) is removed. An opened block removes nothing.
// Methods raise ESystemError with a label and the system's reason. Not safe for concurrent
// use of one object from several threads, except Read and Write of distinct bytes.
class SharedBlock {
 public:
  virtual ~SharedBlock() = default;

  // Copies aOut.size() bytes from aOffset. Raises EOV8Error when the range leaves the block.
  virtual void Read(std::size_t aOffset, std::span<std::uint8_t> aOut) const = 0;
  // Copies aIn into the block at aOffset. Raises EOV8Error when the range leaves the block.
  virtual void Write(std::size_t aOffset, std::span<const std::uint8_t> aIn) = 0;

  // The process that holds the instance lock (the creator), or nullopt when nobody holds it.
  virtual std::optional<std::uint32_t> LockHolder() const = 0;

  // Ends the process that holds the instance lock, provided it is aProcessId (the id the
  // block records). Raises ESystemError labelled "OpenProcess" when aProcessId does not hold
  // the lock, or the process cannot be ended. Returns once the signal is sent.
  virtual void TerminateHolder(std::uint32_t aProcessId) = 0;

  // Owner and group of the block. Raises ESystemError labelled "GetSecurityInfoProc".
  virtual SharedBlockSecurity Security() const = 0;
};

// The named blocks of this computer. Names are plain (no "/"); only the account that runs a
// process can open the blocks that it created. All methods are safe from several threads.
class SharedBlocks {
 public:
  virtual ~SharedBlocks() = default;

  // The running instance's block, or nullptr when no instance runs: the name does not exist,
  // or its creator has gone without removing it (a stale block, which is removed here).
  // Raises ESystemError labelled "OpenFileMapping" for any other failure, among them a
  // block that belongs to another account.
  virtual std::unique_ptr<SharedBlock> Open(const std::string& aName) = 0;

  // Creates the block, zero-filled, and takes its instance lock. With a non-empty
  // aBackingFile the bytes live in that file, which is created anew (an older file of that
  // name is replaced) and removed with the block; the block is still found by aName.
  // Raises ESystemError labelled "CreateFile" (the backing file) or "CreateFileMapping"
  // (the block, also when the name exists already).
  virtual std::unique_ptr<SharedBlock> Create(const std::string& aName,
                                              const std::string& aBackingFile) = 0;
};

}  // namespace ov8::platform
