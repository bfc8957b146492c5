/*
 * Converts the shared status record to and from the raw bytes of a shared block, and its UTF-16
 * status text to and from UTF-8. Encode and Decode copy the whole record with memcpy, which the
 * header's size and offset checks make match the block. TSharedStatusBlock sends every read and
 * write through them, writing only the bytes a call changes.
 */
#include "engine/ovSharedStatus.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "Utility/ocTextConv.h"

namespace ov8 {

// The record is copied byte for byte, which is the block's layout only on little-endian
// machines.
static_assert(std::endian::native == std::endian::little);

std::string TSharedStatus::Text() const {
  const std::u16string_view units(StatusText.data(), StatusText.size());
  // With no zero in the field, find returns npos and substr keeps all 1025 units.
  return Utf16ToUtf8(units.substr(0, units.find(u'\0')));
}

void TSharedStatus::SetText(const std::string& aText) {
  std::u16string units = Utf8ToUtf16(aText);
  // With 1030 units where unit 1023 starts a pair, resize keeps 1024 units ending in that high
  // half, which is dropped, storing 1023.
  if (units.size() > kStatusTextMax) {
    units.resize(kStatusTextMax);
    // Half a pair would show as a broken character: leave the whole pair out.
    if (units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  }
  // Zeroing first keeps a closing zero, since at most 1024 of the 1025 units are copied, and
  // clears what a longer earlier text left.
  StatusText.fill(0);
  std::copy(units.begin(), units.end(), StatusText.begin());
}

std::array<std::uint8_t, platform::kSharedBlockSize> EncodeSharedStatus(const TSharedStatus& a) {
  std::array<std::uint8_t, platform::kSharedBlockSize> bytes{};
  std::memcpy(bytes.data(), &a, bytes.size());
  return bytes;
}

TSharedStatus DecodeSharedStatus(std::span<const std::uint8_t, platform::kSharedBlockSize> aBytes) {
  TSharedStatus status;
  std::memcpy(&status, aBytes.data(), aBytes.size());
  return status;
}

TSharedStatusBlock::TSharedStatusBlock(std::unique_ptr<platform::SharedBlock> aBlock)
    : zBlock(std::move(aBlock)) {}

TSharedStatus TSharedStatusBlock::Read() const {
  std::array<std::uint8_t, platform::kSharedBlockSize> bytes{};
  zBlock->Read(0, bytes);
  return DecodeSharedStatus(bytes);
}

void TSharedStatusBlock::Write(const TSharedStatus& aStatus) {
  zBlock->Write(0, EncodeSharedStatus(aStatus));
}

void TSharedStatusBlock::WriteStatusText(const TSharedStatus& aStatus) {
  const auto bytes = EncodeSharedStatus(aStatus);
  // Only the text's 2050 bytes from offset 8 are written; the flag bytes and ProcessId in the
  // block stay as they are.
  zBlock->Write(kStatusTextOffset,
                std::span<const std::uint8_t>(bytes.data() + kStatusTextOffset, kStatusTextBytes));
}

void TSharedStatusBlock::WriteByte(std::size_t aOffset, std::uint8_t aValue) {
  zBlock->Write(aOffset, std::span<const std::uint8_t>(&aValue, 1));
}

}  // namespace ov8
