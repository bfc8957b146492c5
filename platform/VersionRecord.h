#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace ov8::platform {

// The version record that the build embeds in every program file (ELF section
// ".ov8_version"). The byte layout is described in doc/version-record.md; this header is the
// one place that writes and reads it.

inline constexpr std::string_view kVersionSectionName = ".ov8_version";
inline constexpr std::string_view kVersionRecordMagic = "OV8V";
inline constexpr std::uint16_t kVersionRecordFormat = 1;
inline constexpr std::size_t kFixedFileInfoSize = 52;
inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

struct VersionTranslation {
  std::uint16_t Lang = 0;
  std::uint16_t CharSet = 0;
};

struct VersionString {
  std::string Name;
  std::string Value;
};

// One string table, keyed by its translation as eight hexadecimal digits ("040904e4").
struct VersionStringTable {
  std::string Key;
  std::vector<VersionString> Strings;
};

struct VersionRecordContent {
  std::string FixedFileInfo;  // the fixed part as stored; 52 bytes in a sound record
  std::vector<VersionTranslation> Translations;
  std::vector<VersionStringTable> Tables;
};

enum class VersionRecordStatus {
  Ok,
  Unreadable,   // wrong magic, unknown format, or the record ends too early
  NoFixedPart,  // the record ends inside the fixed part
  FixedPartWrongSize,
};

// Decodes aRecord into aContent. On any status but Ok, aContent is unspecified.
VersionRecordStatus DecodeVersionRecord(std::string_view aRecord, VersionRecordContent& aContent);

// Encodes any content, sound or not (tests build damaged records with it).
std::string EncodeVersionRecord(const VersionRecordContent& aContent);

// The 52-byte fixed part for file version aMajor.aMinor.aRelease.aBuild (the product version
// is the same).
std::string MakeFixedFileInfo(std::uint16_t aMajor, std::uint16_t aMinor, std::uint16_t aRelease,
                              std::uint16_t aBuild);

// The file version (major, minor, release, build) held in a 52-byte fixed part.
std::array<std::uint16_t, 4> FileVersionOf(std::string_view aFixedFileInfo);

// A section looked up in an ELF file.
struct SectionLookup {
  bool Present = false;  // the file is ELF and has a section of that name with content
  bool Damaged = false;  // present, but its bytes lie outside the file
  std::string Bytes;
};

// Finds the section named aName in an ELF image (32 or 64 bit, either byte order). Anything
// that is not a well-formed ELF file has no sections.
SectionLookup FindElfSection(std::string_view aImage, std::string_view aName);

// The version record of any file: not present when the file is missing, unreadable, not ELF,
// or has no ".ov8_version" section. On Windows a file's version resource is read too.
SectionLookup ReadVersionRecord(FileSystem& aFs, const std::string& aPath);

#ifdef _WIN32
// The version resource of a file on disk (GetFileVersionInfoW), as a version record: not
// present when the file has none.
SectionLookup ReadVersionResource(const std::string& aPath);
#endif

// ---- Compile-time encoding, used by the source that the build generates for each program.

namespace version_record_detail {

template <typename Sink>
constexpr void PutU16(Sink& aSink, std::uint32_t aValue) {
  aSink.Put(static_cast<unsigned char>(aValue & 0xFF));
  aSink.Put(static_cast<unsigned char>((aValue >> 8) & 0xFF));
}

template <typename Sink>
constexpr void PutU32(Sink& aSink, std::uint32_t aValue) {
  PutU16(aSink, aValue & 0xFFFF);
  PutU16(aSink, aValue >> 16);
}

template <typename Sink>
constexpr void PutText(Sink& aSink, std::string_view aText) {
  PutU16(aSink, static_cast<std::uint32_t>(aText.size()));
  for (char c : aText) aSink.Put(static_cast<unsigned char>(c));
}

template <typename Sink>
constexpr void PutFixed(Sink& aSink, std::uint16_t aMajor, std::uint16_t aMinor,
                        std::uint16_t aRelease, std::uint16_t aBuild) {
  const std::uint32_t high = (std::uint32_t{aMajor} << 16) | aMinor;
  const std::uint32_t low = (std::uint32_t{aRelease} << 16) | aBuild;
  PutU32(aSink, kFixedFileInfoSignature);
  PutU32(aSink, 0x00010000);  // structure version 1.0
  PutU32(aSink, high);        // file version
  PutU32(aSink, low);
  PutU32(aSink, high);  // product version
  PutU32(aSink, low);
  PutU32(aSink, 0x3F);                           // flags mask
  PutU32(aSink, 0);                              // flags
  PutU32(aSink, 0);                              // operating system: none in particular
  PutU32(aSink, 1);                              // file type: application
  for (int i = 0; i < 3; ++i) PutU32(aSink, 0);  // sub-type, date
}

struct CountingSink {
  std::size_t Size = 0;
  constexpr void Put(unsigned char) { ++Size; }
};

template <std::size_t N>
struct ArraySink {
  std::array<unsigned char, N> Bytes{};
  std::size_t Used = 0;
  constexpr void Put(unsigned char aByte) { Bytes[Used++] = aByte; }
};

}  // namespace version_record_detail

// What the build embeds: one translation and one string table.
struct EmbeddedVersion {
  std::uint16_t Major, Minor, Release, Build;
  std::uint16_t Lang, CharSet;
  std::string_view TableKey;                 // the translation as eight hexadecimal digits
  std::array<std::string_view, 16> Strings;  // name, value, name, value ...; unused are empty
};

template <typename Sink>
constexpr void WriteEmbeddedVersion(Sink& aSink, const EmbeddedVersion& aVersion) {
  using namespace version_record_detail;
  for (char c : kVersionRecordMagic) aSink.Put(static_cast<unsigned char>(c));
  PutU16(aSink, kVersionRecordFormat);
  PutU16(aSink, kFixedFileInfoSize);
  PutFixed(aSink, aVersion.Major, aVersion.Minor, aVersion.Release, aVersion.Build);
  PutU16(aSink, 1);
  PutU16(aSink, aVersion.Lang);
  PutU16(aSink, aVersion.CharSet);
  PutU16(aSink, 1);
  PutText(aSink, aVersion.TableKey);
  std::uint32_t count = 0;
  for (std::size_t i = 0; i + 1 < aVersion.Strings.size(); i += 2) {
    if (!aVersion.Strings[i].empty()) ++count;
  }
  PutU16(aSink, count);
  for (std::size_t i = 0; i + 1 < aVersion.Strings.size(); i += 2) {
    if (aVersion.Strings[i].empty()) continue;
    PutText(aSink, aVersion.Strings[i]);
    PutText(aSink, aVersion.Strings[i + 1]);
  }
}

constexpr std::size_t EmbeddedVersionSize(const EmbeddedVersion& aVersion) {
  version_record_detail::CountingSink counter;
  WriteEmbeddedVersion(counter, aVersion);
  return counter.Size;
}

template <std::size_t N>
constexpr std::array<unsigned char, N> EncodeEmbeddedVersion(const EmbeddedVersion& aVersion) {
  version_record_detail::ArraySink<N> sink;
  WriteEmbeddedVersion(sink, aVersion);
  return sink.Bytes;
}

}  // namespace ov8::platform
