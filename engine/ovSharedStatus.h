#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/SharedBlock.h"
#include "serverlink/ovVariables.h"

namespace ov8 {

inline constexpr const char* kServiceDisplayName = "ZanteloAPI";

// The status text holds at most this many UTF-16 code units, plus the closing zero.
inline constexpr std::size_t kStatusTextMax = 1024;

// The record that a running engine and the other processes of the program share, byte for
// byte as it lies in the block (little-endian, 2060 bytes; doc/shared-block.md).
struct TSharedStatus {
  std::uint8_t StopFlag = 0;    // 1 when a stop has been requested
  std::uint8_t PauseFlag = 0;   // 1 while a pause is requested
  std::uint8_t ResetCount = 0;  // raised (wrapping) by each reset request
  std::uint8_t Reserved1 = 0;
  std::uint32_t ProcessId = 0;                            // the running instance
  std::array<char16_t, kStatusTextMax + 1> StatusText{};  // zero-terminated
  std::array<std::uint8_t, 2> Reserved2{};

  // The status text up to its first zero (all 1025 units when there is none), as UTF-8.
  std::string Text() const;
  // Stores the first kStatusTextMax code units of aText (UTF-8; invalid bytes become U+FFFD)
  // with a closing zero, never splitting a surrogate pair; the rest of the field is zeroed.
  void SetText(const std::string& aText);
};

static_assert(sizeof(TSharedStatus) == platform::kSharedBlockSize);
static_assert(offsetof(TSharedStatus, ProcessId) == 4);
static_assert(offsetof(TSharedStatus, StatusText) == 8);
static_assert(offsetof(TSharedStatus, Reserved2) == 2058);

inline constexpr std::size_t kStatusTextOffset = offsetof(TSharedStatus, StatusText);
inline constexpr std::size_t kStatusTextBytes = sizeof(TSharedStatus::StatusText);

// The record as the block's bytes, and back.
std::array<std::uint8_t, platform::kSharedBlockSize> EncodeSharedStatus(const TSharedStatus& a);
TSharedStatus DecodeSharedStatus(std::span<const std::uint8_t, platform::kSharedBlockSize> aBytes);

// The record's view of one open block. Every call reads or writes the block at once; the
// block has no lock, so a read may see a status text that is being replaced.
class TSharedStatusBlock final {
 public:
  explicit TSharedStatusBlock(std::unique_ptr<platform::SharedBlock> aBlock);

  TSharedStatus Read() const;
  void Write(const TSharedStatus& aStatus);
  // Only the status text field.
  void WriteStatusText(const TSharedStatus& aStatus);
  // One request byte at its offset (0 StopFlag, 1 PauseFlag, 2 ResetCount).
  void WriteByte(std::size_t aOffset, std::uint8_t aValue);

  platform::SharedBlock& Block() { return *zBlock; }

 private:
  std::unique_ptr<platform::SharedBlock> zBlock;
};

}  // namespace ov8
