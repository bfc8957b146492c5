/*
 * Reads a program file's version record through the platform layer into a TVersionInfo, builds its
 * version and caption texts, and keeps one instance for the process. xxRead checks that the record
 * is present and decodes it. It then copies the fixed part, translations and string tables, takes
 * the four version numbers from the fixed part, and looks up the named strings through GetString.
 * LoadAppVersionInfo installs the process's record, and AppVersionInfo falls back to an empty one
 * until that happens.
 */
#include "Utility/ocVersionInfo.h"

#include <fmt/format.h>

#include <memory>

#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"
#include "platform/VersionRecord.h"

namespace ov8 {
namespace {

// Names match ignoring case. Any other text, the empty one included, gives mtUnknown, and
// mtInternal is never produced here.
TModuleType ModuleTypeOf(const std::string& aText) {
  static const std::pair<const char*, TModuleType> kTypes[] = {
      {"Server", mtServer}, {"Server AddIn", mtServerAddin},
      {"Client", mtClient}, {"Utility", mtUtility},
      {"Tool", mtTool},     {"Admin", mtAdmin},
  };
  for (const auto& [name, type] : kTypes) {
    if (platform::SameText(aText, name)) return type;
  }
  return mtUnknown;
}

}  // namespace

std::string VersionLanguageName(std::uint16_t aLang) {
  static const std::pair<std::uint16_t, const char*> kNames[] = {
      {0x0000, "Language Neutral"},         {0x0407, "German (Germany)"},
      {0x0409, "English (United States)"},  {0x040C, "French (France)"},
      {0x0410, "Italian (Italy)"},          {0x0413, "Dutch (Netherlands)"},
      {0x0809, "English (United Kingdom)"}, {0x0C09, "English (Australia)"},
      {0x0C0A, "Spanish (Spain)"},          {0x1009, "English (Canada)"},
      {0x1409, "English (New Zealand)"},    {0x1809, "English (Ireland)"},
      {0x1C09, "English (South Africa)"},
  };
  for (const auto& [lang, name] : kNames) {
    if (lang == aLang) return name;
  }
  return "Unknown language";
}

// The fixed part starts as kFixedFileInfoSize zero bytes, so FixedFileInfo() has that size even
// without a record.
TVersionInfo::TVersionInfo() { fFixedFileInfo.assign(platform::kFixedFileInfoSize, '\0'); }

TVersionInfo::TVersionInfo(const std::string& aFileName, platform::FileSystem& aFs) {
  fFixedFileInfo.assign(platform::kFixedFileInfoSize, '\0');
  xxRead(aFileName, aFs);
}

void TVersionInfo::xxRead(const std::string& aFileName, platform::FileSystem& aFs) {
  // A missing file, or a file without a record, returns quietly and leaves every default in place
  // with fHasVerInfo false.
  if (aFileName.empty() || !aFs.Exists(aFileName)) return;
  platform::SectionLookup record = platform::ReadVersionRecord(aFs, aFileName);
  if (!record.Present) return;
  fHasVerInfo = true;
  zFileName = aFileName;
  if (record.Damaged) throw EOV8Error("Can't load version information");
  fVerInfo = record.Bytes;

  platform::VersionRecordContent content;
  switch (platform::DecodeVersionRecord(fVerInfo, content)) {
    case platform::VersionRecordStatus::Ok:
      break;
    case platform::VersionRecordStatus::Unreadable:
      throw EOV8Error("Can't load version information");
    case platform::VersionRecordStatus::NoFixedPart:
      throw EOV8Error("Can't read fixed file information");
    case platform::VersionRecordStatus::FixedPartWrongSize:
      throw EOV8Error("Fixed file information record wrong size");
  }
  fFixedFileInfo = content.FixedFileInfo;
  for (const auto& one : content.Translations) fTransTable.push_back({one.Lang, one.CharSet});
  fTables = std::move(content.Tables);
  // The language comes from the first translation only and stays empty when there is none.
  if (!fTransTable.empty()) zLanguage = VersionLanguageName(fTransTable[0].Lang);

  auto version = platform::FileVersionOf(fFixedFileInfo);
  zMajor = version[0];
  zMinor = version[1];
  zRelease = version[2];
  zBuild = version[3];

  // These lookups must come after fTransTable and fTables are filled, because GetString searches
  // them.
  zProduct = GetString("ProductName");
  zTitle = GetString("FileDescription");
  zInternalName = GetString("InternalName");
  zCompany = GetString("CompanyName");
  zCopyright = GetString("LegalCopyright");

  zVersion = fmt::format("{}.{}", zMajor, zMinor);
  // A release up to 26 adds the character 96 + release, so release 10 turns "8.8" into "8.8j".
  // Higher releases add nothing.
  if (zRelease <= 26) zVersion += static_cast<char>(96 + zRelease);
  zBuildVersion = fmt::format("{} [{}]", zVersion, zBuild);
  zCaption = zProduct + " v" + zBuildVersion;
  zModuleType = ModuleTypeOf(GetString("ModuleType"));
}

std::string TVersionInfo::GetTranslation(int32_t Idx) const {
  if (!fHasVerInfo) throw EAssertionFailed("Error : NO version information");
  if (Idx < 0 || Idx >= GetTranslationCount()) {
    throw EAssertionFailed(fmt::format("Error : {} : invalid translation index", Idx));
  }
  const TTransRec& one = fTransTable[static_cast<std::size_t>(Idx)];
  // Lang 0x0409 with CharSet 0x04E4 gives "040904e4".
  return fmt::format("{:04x}{:04x}", one.Lang, one.CharSet);
}

std::string TVersionInfo::GetString(const std::string& Name) const {
  if (!fHasVerInfo) throw EAssertionFailed("Error : NO version information");
  // A record without translations has no string table to look in.
  if (fTransTable.empty()) return "";
  const std::string key = GetTranslation(0);
  for (const auto& table : fTables) {
    if (!platform::SameText(table.Key, key)) continue;
    for (const auto& one : table.Strings) {
      // The value is cut at its first NUL, so terminators stored in the record do not reach
      // callers.
      if (platform::SameText(one.Name, Name)) return one.Value.substr(0, one.Value.find('\0'));
    }
  }
  return "";
}

namespace {

std::unique_ptr<const TVersionInfo> gAppVersionInfo;

}  // namespace

// Before LoadAppVersionInfo this returns a function-local static record built by the private
// constructor.
const TVersionInfo& AppVersionInfo() {
  if (gAppVersionInfo) return *gAppVersionInfo;
  static const TVersionInfo none;
  return none;
}

void LoadAppVersionInfo(platform::Env& aEnv) {
  // When the constructor throws, make_unique fails before the assignment, so any earlier record
  // stays installed. Otherwise the new record replaces and frees the old one.
  gAppVersionInfo = std::make_unique<const TVersionInfo>(aEnv.GetSystemInfo().ProgramPath(),
                                                         aEnv.GetFileSystem());
}

}  // namespace ov8
