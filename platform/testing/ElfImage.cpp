/*
 * Builds in memory a minimal ELF file for tests: the header, each given section's bytes back to
 * back, a section-name table, then the section header table, in either word size and byte order.
 * Writer::Put does every multi-byte store, so all fields follow aBigEndian, and any field it does
 * not set stays zero. MakeVersionContent assembles a version record with one translation and one
 * string table.
 */
#include "platform/testing/ElfImage.h"

namespace ov8::platform {
namespace {

class Writer {
 public:
  explicit Writer(bool aBigEndian) : zBig(aBigEndian) {}
  // Stores the low aWidth bytes of aValue at aAt, growing aOut with zeros first; 0x0102 at width 2
  // becomes 01 02 big-endian, 02 01 little-endian.
  void Put(std::string& aOut, std::size_t aAt, std::uint64_t aValue, int aWidth) const {
    if (aOut.size() < aAt + aWidth) aOut.resize(aAt + aWidth, '\0');
    for (int i = 0; i < aWidth; ++i) {
      int shift = 8 * (zBig ? aWidth - 1 - i : i);
      aOut[aAt + i] = static_cast<char>((aValue >> shift) & 0xFF);
    }
  }

 private:
  bool zBig;
};

}  // namespace

std::string MakeElfImage(const std::vector<std::pair<std::string, std::string>>& aSections,
                         bool aWide, bool aBigEndian) {
  Writer w(aBigEndian);
  const int word = aWide ? 8 : 4;
  const std::size_t headerSize = aWide ? 64 : 52;
  const std::size_t entrySize = aWide ? 64 : 40;

  // Layout: header, section contents, the name table, then the section headers.
  std::string image(headerSize, '\0');
  // Offset 0 of the name table is the empty name, which the null section at index 0 keeps.
  std::string names(1, '\0');
  struct Placed {
    std::size_t NameAt, Offset, Size;
  };
  std::vector<Placed> placed;
  for (const auto& [name, content] : aSections) {
    placed.push_back({names.size(), image.size(), content.size()});
    names += name + '\0';
    image += content;
  }
  const std::size_t shstrtabName = names.size();
  names += std::string(".shstrtab") + '\0';
  const std::size_t namesOffset = image.size();
  image += names;
  while (image.size() % 8 != 0) image += '\0';
  const std::size_t shoff = image.size();
  const std::size_t count = aSections.size() + 2;  // null section, ours, names
  image.resize(shoff + count * entrySize, '\0');

  image[0] = 0x7F;
  image[1] = 'E';
  image[2] = 'L';
  image[3] = 'F';
  image[4] = aWide ? 2 : 1;
  image[5] = aBigEndian ? 2 : 1;
  image[6] = 1;
  w.Put(image, 0x10, 2, 2);  // executable
  w.Put(image, aWide ? 0x28 : 0x20, shoff, word);
  w.Put(image, aWide ? 0x34 : 0x28, headerSize, 2);
  w.Put(image, aWide ? 0x3A : 0x2E, entrySize, 2);
  w.Put(image, aWide ? 0x3C : 0x30, count, 2);
  // The section-name index points at the last header, always the name table.
  w.Put(image, aWide ? 0x3E : 0x32, count - 1, 2);

  auto section = [&](std::size_t aIndex, std::size_t aName, std::uint32_t aType,
                     std::size_t aOffset, std::size_t aSize) {
    std::size_t at = shoff + aIndex * entrySize;
    w.Put(image, at, aName, 4);
    w.Put(image, at + 4, aType, 4);
    w.Put(image, at + (aWide ? 0x18 : 0x10), aOffset, word);
    w.Put(image, at + (aWide ? 0x20 : 0x14), aSize, word);
  };
  for (std::size_t i = 0; i < placed.size(); ++i) {
    // SHT_PROGBITS (1) for each given section and SHT_STRTAB (3) for the name table; addresses and
    // flags stay zero.
    section(i + 1, placed[i].NameAt, 1, placed[i].Offset, placed[i].Size);
  }
  section(count - 1, shstrtabName, 3, namesOffset, names.size());
  return image;
}

VersionRecordContent MakeVersionContent(std::uint16_t aMajor, std::uint16_t aMinor,
                                        std::uint16_t aRelease, std::uint16_t aBuild,
                                        std::vector<VersionString> aStrings,
                                        const std::string& aTableKey) {
  VersionRecordContent content;
  content.FixedFileInfo = MakeFixedFileInfo(aMajor, aMinor, aRelease, aBuild);
  content.Translations.push_back({0x0409, 1252});
  content.Tables.push_back({aTableKey, std::move(aStrings)});
  return content;
}

}  // namespace ov8::platform
