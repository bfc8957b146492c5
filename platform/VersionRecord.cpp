/*
 * Reads and writes the version record that programs embed, and finds it inside ELF images.
 * RecordReader walks a record's little-endian fields with a failure flag that stays set, so
 * decoding can read on and check once at the end. DecodeVersionRecord and EncodeVersionRecord
 * follow the same field order: magic, format, length-prefixed fixed part, translations, then
 * string tables with their strings. FindElfSection reads the section header table through
 * ElfReader's bounds-checked fields, and ReadVersionRecord joins it to a file read.
 */
#include "platform/VersionRecord.h"

#include "platform/Error.h"

namespace ov8::platform {
namespace {

// The runtime sink for the version_record_detail writers; each byte is appended to Bytes.
struct StringSink {
  std::string Bytes;
  void Put(unsigned char aByte) { Bytes += static_cast<char>(aByte); }
};

// Reads little-endian values and texts; any read past the end marks the reader failed.
class RecordReader {
 public:
  explicit RecordReader(std::string_view aData) : zData(aData) {}

  bool Failed() const { return zFailed; }

  std::uint16_t U16() {
    if (!Need(2)) return 0;
    auto value = static_cast<std::uint16_t>(Byte(zPos) | (Byte(zPos + 1) << 8));
    zPos += 2;
    return value;
  }

  std::string Bytes(std::size_t aCount) {
    if (!Need(aCount)) return "";
    std::string value(zData.substr(zPos, aCount));
    zPos += aCount;
    return value;
  }

  // A failed length read gives 0, and Bytes(0) still reports failure because Need tests zFailed
  // first.
  std::string Text() { return Bytes(U16()); }

 private:
  // zPos never passes the end, so the subtraction cannot wrap. Once set, zFailed stays set: later
  // reads return 0 or "" and zPos no longer moves.
  bool Need(std::size_t aCount) {
    if (zFailed || zData.size() - zPos < aCount) zFailed = true;
    return !zFailed;
  }
  unsigned Byte(std::size_t aAt) const { return static_cast<unsigned char>(zData[aAt]); }

  std::string_view zData;
  std::size_t zPos = 0;
  bool zFailed = false;
};

// Reads fixed-width unsigned fields of an ELF image in its byte order, bounds-checked.
class ElfReader {
 public:
  ElfReader(std::string_view aImage, bool aBigEndian) : zImage(aImage), zBig(aBigEndian) {}

  // Subtracting instead of adding keeps a huge aSize from wrapping: offset 10 with size 2^64-1 on
  // a 100-byte image compares 2^64-1 with 90 and fails.
  bool Fits(std::uint64_t aOffset, std::uint64_t aSize) const {
    return aOffset <= zImage.size() && aSize <= zImage.size() - aOffset;
  }

  // Out-of-range fields read as 0. Little-endian bytes 34 12 at width 2 take index 1 first, so
  // 0x12 then 0x34 give 0x1234.
  std::uint64_t Field(std::uint64_t aOffset, int aWidth) const {
    if (!Fits(aOffset, static_cast<std::uint64_t>(aWidth))) return 0;
    std::uint64_t value = 0;
    for (int i = 0; i < aWidth; ++i) {
      int at = zBig ? i : aWidth - 1 - i;
      value = (value << 8) | static_cast<unsigned char>(zImage[aOffset + at]);
    }
    return value;
  }

 private:
  std::string_view zImage;
  bool zBig;
};

}  // namespace

VersionRecordStatus DecodeVersionRecord(std::string_view aRecord, VersionRecordContent& aContent) {
  // Cleared so nothing from an earlier decode mixes with this one.
  aContent = {};
  RecordReader in(aRecord);
  if (in.Bytes(kVersionRecordMagic.size()) != kVersionRecordMagic) {
    return VersionRecordStatus::Unreadable;
  }
  if (in.U16() != kVersionRecordFormat || in.Failed()) return VersionRecordStatus::Unreadable;
  std::uint16_t fixedSize = in.U16();
  // Taken at its stored size; a wrong size is reported only after the rest decodes, so the other
  // fields are still filled in.
  aContent.FixedFileInfo = in.Bytes(fixedSize);
  if (in.Failed()) return VersionRecordStatus::NoFixedPart;
  std::uint16_t translations = in.U16();
  // Each loop stops once a read has failed, so a count from damaged bytes cannot drive many
  // further reads.
  for (std::uint16_t i = 0; i < translations && !in.Failed(); ++i) {
    VersionTranslation one;
    one.Lang = in.U16();
    one.CharSet = in.U16();
    aContent.Translations.push_back(one);
  }
  std::uint16_t tables = in.U16();
  for (std::uint16_t t = 0; t < tables && !in.Failed(); ++t) {
    VersionStringTable table;
    table.Key = in.Text();
    std::uint16_t strings = in.U16();
    for (std::uint16_t s = 0; s < strings && !in.Failed(); ++s) {
      VersionString one;
      one.Name = in.Text();
      one.Value = in.Text();
      table.Strings.push_back(std::move(one));
    }
    aContent.Tables.push_back(std::move(table));
  }
  // A short record outranks a wrong-sized fixed part.
  if (in.Failed()) return VersionRecordStatus::Unreadable;
  if (fixedSize != kFixedFileInfoSize) return VersionRecordStatus::FixedPartWrongSize;
  return VersionRecordStatus::Ok;
}

std::string EncodeVersionRecord(const VersionRecordContent& aContent) {
  using namespace version_record_detail;
  StringSink out;
  for (char c : kVersionRecordMagic) out.Put(static_cast<unsigned char>(c));
  PutU16(out, kVersionRecordFormat);
  PutText(out, aContent.FixedFileInfo);
  PutU16(out, static_cast<std::uint32_t>(aContent.Translations.size()));
  for (const auto& one : aContent.Translations) {
    PutU16(out, one.Lang);
    PutU16(out, one.CharSet);
  }
  PutU16(out, static_cast<std::uint32_t>(aContent.Tables.size()));
  for (const auto& table : aContent.Tables) {
    PutText(out, table.Key);
    PutU16(out, static_cast<std::uint32_t>(table.Strings.size()));
    for (const auto& one : table.Strings) {
      PutText(out, one.Name);
      PutText(out, one.Value);
    }
  }
  return out.Bytes;
}

std::string MakeFixedFileInfo(std::uint16_t aMajor, std::uint16_t aMinor, std::uint16_t aRelease,
                              std::uint16_t aBuild) {
  StringSink out;
  version_record_detail::PutFixed(out, aMajor, aMinor, aRelease, aBuild);
  return out.Bytes;
}

std::array<std::uint16_t, 4> FileVersionOf(std::string_view aFixedFileInfo) {
  std::array<std::uint16_t, 4> parts{};
  if (aFixedFileInfo.size() < 16) return parts;
  RecordReader in(aFixedFileInfo.substr(8, 8));
  // Each double word is stored low word first: minor before major, build before release.
  parts[1] = in.U16();
  parts[0] = in.U16();
  parts[3] = in.U16();
  parts[2] = in.U16();
  return parts;
}

SectionLookup FindElfSection(std::string_view aImage, std::string_view aName) {
  SectionLookup none;
  // 52 bytes is the 32-bit header; in a shorter 64-bit image the fields past the end read as 0,
  // which the checks below reject.
  if (aImage.size() < 52 || aImage.substr(0, 4) !=
                                "\x7F"
                                "ELF")
    return none;
  // Byte 4 is the ELF class (1 for 32-bit, 2 for 64-bit); byte 5 is the data order (1 little, 2
  // big).
  const bool wide = aImage[4] == 2;
  if (aImage[4] != 1 && !wide) return none;
  if (aImage[5] != 1 && aImage[5] != 2) return none;
  ElfReader elf(aImage, aImage[5] == 2);
  const int word = wide ? 8 : 4;
  // Header fields differ in place between the 32- and 64-bit forms.
  std::uint64_t shoff = elf.Field(wide ? 0x28 : 0x20, word);
  std::uint64_t shentsize = elf.Field(wide ? 0x3A : 0x2E, 2);
  std::uint64_t shnum = elf.Field(wide ? 0x3C : 0x30, 2);
  std::uint64_t shstrndx = elf.Field(wide ? 0x3E : 0x32, 2);
  const std::uint64_t minEntry = wide ? 64 : 40;
  // The first header must fit before section 0 is read for the extended counts.
  if (shoff == 0 || shentsize < minEntry || !elf.Fits(shoff, shentsize)) return none;
  // Large files keep the real counts in section 0 (extended numbering).
  if (shnum == 0) shnum = elf.Field(shoff + (wide ? 0x20 : 0x14), word);
  if (shstrndx == 0xFFFF) shstrndx = elf.Field(shoff + (wide ? 0x28 : 0x18), 4);
  // Every header must lie in the image: a 1000-byte image with shoff 600 and 64-byte entries
  // allows at most 6.
  if (shnum == 0 || shnum > (aImage.size() - shoff) / shentsize || shstrndx >= shnum) return none;

  auto header = [&](std::uint64_t aIndex) { return shoff + aIndex * shentsize; };
  auto offsetOf = [&](std::uint64_t aAt) { return elf.Field(aAt + (wide ? 0x18 : 0x10), word); };
  auto sizeOf = [&](std::uint64_t aAt) { return elf.Field(aAt + (wide ? 0x20 : 0x14), word); };
  const std::uint64_t names = header(shstrndx);
  const std::uint64_t namesOffset = offsetOf(names);
  const std::uint64_t namesSize = sizeOf(names);
  if (!elf.Fits(namesOffset, namesSize)) return none;
  std::string_view nameTable = aImage.substr(namesOffset, namesSize);

  // Starts at 1 because section 0 is the null entry.
  for (std::uint64_t i = 1; i < shnum; ++i) {
    std::uint64_t at = header(i);
    std::uint64_t nameAt = elf.Field(at, 4);
    if (nameAt >= nameTable.size()) continue;
    std::string_view name = nameTable.substr(nameAt);
    // A name with no terminator runs to the end of the table.
    name = name.substr(0, name.find('\0'));
    if (name != aName) continue;
    const std::uint64_t type = elf.Field(at + 4, 4);
    const std::uint64_t size = sizeOf(at);
    // Such a section counts as not present at all.
    if (type == 8 /* no bits in the file */ || size == 0) return none;
    SectionLookup found;
    found.Present = true;
    const std::uint64_t offset = offsetOf(at);
    // Present but Damaged: the header exists, yet its bytes cannot be copied.
    if (!elf.Fits(offset, size)) {
      found.Damaged = true;
      return found;
    }
    found.Bytes = std::string(aImage.substr(offset, size));
    return found;
  }
  return none;
}

SectionLookup ReadVersionRecord(FileSystem& aFs, const std::string& aPath) {
  std::optional<std::string> image;
  // Only EOV8Error is caught; any other exception passes to the caller. A missing file comes back
  // empty and is not present.
  try {
    image = aFs.ReadFile(aPath);
  } catch (const EOV8Error&) {
    // A file we may not read has no version information for us.
    return {};
  }
  if (!image) return {};
  SectionLookup found = FindElfSection(*image, kVersionSectionName);
#ifdef _WIN32
  // Windows program files carry their version as a version resource, ours and others'.
  if (!found.Present) found = ReadVersionResource(aPath);
#endif
  return found;
}

}  // namespace ov8::platform
