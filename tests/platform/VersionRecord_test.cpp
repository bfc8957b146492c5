/*
 * Checks the version-record codec, the ELF section finder and the file reader that joins them. A
 * record built by MakeVersionContent is encoded, decoded and compared; damaged records must map to
 * distinct statuses. MakeElfImage builds test images, and FindElfSection must tell an absent
 * section from one whose bytes lie outside the image. ReadVersionRecord reads through a
 * FakeFileSystem, so unreadable and missing paths are staged without touching disk.
 */
#include "platform/VersionRecord.h"

#include <gtest/gtest.h>

#include "platform/testing/ElfImage.h"
#include "platform/testing/FakeFileSystem.h"

namespace ov8::platform {
namespace {

// The translation pushed after MakeVersionContent must come back second, at index 1. The single
// string table keeps the key the test expects. The empty value of "X" must survive decoding, since
// the table still counts two strings.
TEST(VersionRecordTest, EncodedContentDecodesToTheSame) {
  auto content = MakeVersionContent(8, 8, 10, 856, {{"ProductName", "Orvanta"}, {"X", ""}});
  content.Translations.push_back({0x0C09, 0x04E4});
  VersionRecordContent back;
  ASSERT_EQ(VersionRecordStatus::Ok, DecodeVersionRecord(EncodeVersionRecord(content), back));
  EXPECT_EQ(content.FixedFileInfo, back.FixedFileInfo);
  ASSERT_EQ(2u, back.Translations.size());
  EXPECT_EQ(0x0C09, back.Translations[1].Lang);
  ASSERT_EQ(1u, back.Tables.size());
  EXPECT_EQ("040904E4", back.Tables[0].Key);
  ASSERT_EQ(2u, back.Tables[0].Strings.size());
  EXPECT_EQ("Orvanta", back.Tables[0].Strings[0].Value);
}

TEST(VersionRecordTest, FixedPartCarriesTheFileVersion) {
  std::string fixed = MakeFixedFileInfo(8, 8, 10, 856);
  EXPECT_EQ(kFixedFileInfoSize, fixed.size());
  // FileVersionOf must return the four 16-bit parts in the order they were given to
  // MakeFixedFileInfo.
  EXPECT_EQ((std::array<std::uint16_t, 4>{8, 8, 10, 856}), FileVersionOf(fixed));
}

TEST(VersionRecordTest, DamagedRecordsAreTold) {
  std::string sound = EncodeVersionRecord(MakeVersionContent(1, 2, 3, 4, {{"A", "b"}}));
  auto wrongSize = MakeVersionContent(1, 2, 3, 4, {});
  wrongSize.FixedFileInfo.resize(40);
  // Each case changes one thing in a sound record: the first four bytes, the two bytes after them,
  // a cut at 30 bytes inside the fixed part, a cut of one byte from the end, or a fixed part
  // resized to 40 bytes.
  struct Case {
    std::string name;
    std::string record;
    VersionRecordStatus expected;
  } cases[] = {
      {"sound", sound, VersionRecordStatus::Ok},
      {"empty", "", VersionRecordStatus::Unreadable},
      {"wrong magic", "XXXX" + sound.substr(4), VersionRecordStatus::Unreadable},
      {"unknown format", sound.substr(0, 4) + std::string("\x02\x00", 2) + sound.substr(6),
       VersionRecordStatus::Unreadable},
      {"ends inside the fixed part", sound.substr(0, 30), VersionRecordStatus::NoFixedPart},
      {"ends inside the tables", sound.substr(0, sound.size() - 1),
       VersionRecordStatus::Unreadable},
      {"fixed part of 40 bytes", EncodeVersionRecord(wrongSize),
       VersionRecordStatus::FixedPartWrongSize},
  };
  for (const auto& one : cases) {
    VersionRecordContent content;
    EXPECT_EQ(one.expected, DecodeVersionRecord(one.record, content)) << one.name;
  }
}

TEST(FindElfSectionTest, FindsTheSectionInEveryElfForm) {
  // Covers each of the four combinations of the wide and big flags.
  for (bool wide : {true, false}) {
    for (bool big : {false, true}) {
      std::string image = MakeElfImage({{".text", "code"}, {".ov8_version", "RECORD"}}, wide, big);
      auto found = FindElfSection(image, ".ov8_version");
      EXPECT_TRUE(found.Present) << "wide " << wide << " big " << big;
      EXPECT_FALSE(found.Damaged);
      EXPECT_EQ("RECORD", found.Bytes);
      // ".ov8_versio" is a prefix of the stored name, so a section name must match whole.
      EXPECT_FALSE(FindElfSection(image, ".ov8_versio").Present);
    }
  }
}

TEST(FindElfSectionTest, NonElfAndBrokenImagesHaveNoSections) {
  std::string image = MakeElfImage({{".ov8_version", "RECORD"}});
  std::string badMagic = image;
  badMagic[1] = 'X';
  std::string cut = image.substr(0, image.size() - 10);  // section headers cut off
  for (const auto& [name, bytes] :
       std::vector<std::pair<std::string, std::string>>{{"text file", "hello, not a program"},
                                                        {"empty", ""},
                                                        {"bad magic", badMagic},
                                                        {"cut", cut},
                                                        {"header only", image.substr(0, 64)}}) {
    // A cut at 64 bytes keeps only the header and drops the section table. No input in this list
    // may report the section.
    EXPECT_FALSE(FindElfSection(bytes, ".ov8_version").Present) << name;
  }
}

TEST(FindElfSectionTest, SectionBeyondTheFileIsDamaged) {
  std::string image = MakeElfImage({{".ov8_version", "RECORD"}});
  // Point the section's offset (first section after the null one) far beyond the end.
  std::size_t shoff =
      static_cast<unsigned char>(image[0x28]) | (static_cast<unsigned char>(image[0x29]) << 8);
  // Bytes 0x28 and 0x29 are read as the low half of e_shoff in a little-endian 64-bit header.
  // Section headers are 64 bytes each, so shoff + 64 is the second header, and 0x18 is its
  // sh_offset. Setting byte 3 to 0x7F makes that offset at least 0x7F000000, so the section is
  // found but marked damaged.
  image[shoff + 64 + 0x18 + 3] = 0x7F;
  auto found = FindElfSection(image, ".ov8_version");
  EXPECT_TRUE(found.Present);
  EXPECT_TRUE(found.Damaged);
}

TEST(ReadVersionRecordTest, MissingAndUnreadableFilesHaveNoRecord) {
  FakeFileSystem fs;
  fs.AddFile("/bin/a", MakeElfImage({{".ov8_version", "R"}}));
  fs.AddFile("/bin/b", MakeElfImage({{".ov8_version", "R"}}));
  // The file stays listed, but reads of it fail. Both this path and an absent one must yield
  // Present false rather than an error.
  fs.SetUnreadable("/bin/b");
  EXPECT_EQ("R", ReadVersionRecord(fs, "/bin/a").Bytes);
  EXPECT_FALSE(ReadVersionRecord(fs, "/bin/b").Present);
  EXPECT_FALSE(ReadVersionRecord(fs, "/bin/none").Present);
}

}  // namespace
}  // namespace ov8::platform
