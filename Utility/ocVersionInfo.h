#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Env.h"
#include "platform/FileSystem.h"
#include "platform/VersionRecord.h"

namespace ov8 {

enum TModuleType {
  mtServer,
  mtServerAddin,
  mtClient,
  mtUtility,
  mtTool,
  mtAdmin,
  mtInternal,
  mtUnknown,
};

// One translation of a version record: language identifier and code page.
struct TTransRec {
  std::uint16_t Lang = 0;
  std::uint16_t CharSet = 0;
};
using TTransRecArray = std::vector<TTransRec>;

// The version record of a program file, with the version, build and caption texts built from
// it. Filled completely by the constructor and read-only afterwards: any thread may read it.
class TVersionInfo final {
 public:
  // Reads aFileName. A missing file, or one without a version record, is no error: the object
  // keeps the values "without version information" (Product "Unknown", numbers 1, texts
  // empty). A damaged record raises EOV8Error: "Can't load version information", "Can't read
  // fixed file information" or "Fixed file information record wrong size".
  TVersionInfo(const std::string& aFileName, platform::FileSystem& aFs);

  const std::string& FileName() const { return zFileName; }
  bool HasVersionInfo() const { return fHasVerInfo; }
  // The 52-byte fixed part as stored (all zeros without version information).
  const std::string& FixedFileInfo() const { return fFixedFileInfo; }
  const std::string& Language() const { return zLanguage; }
  const std::string& Product() const { return zProduct; }
  TModuleType ModuleType() const { return zModuleType; }
  std::uint16_t Major() const { return zMajor; }
  std::uint16_t Minor() const { return zMinor; }
  std::uint16_t Release() const { return zRelease; }
  std::uint16_t Build() const { return zBuild; }
  const std::string& Caption() const { return zCaption; }            // "Orvanta v8.8j [856]"
  const std::string& Version() const { return zVersion; }            // "8.8j"
  const std::string& BuildVersion() const { return zBuildVersion; }  // "8.8j [856]"
  const std::string& Title() const { return zTitle; }
  const std::string& InternalName() const { return zInternalName; }
  const std::string& Company() const { return zCompany; }
  const std::string& Copyright() const { return zCopyright; }

  int32_t TranslationCount() const { return GetTranslationCount(); }
  std::string Translations(int32_t Idx) const { return GetTranslation(Idx); }
  std::string Strings(const std::string& Name) const { return GetString(Name); }

  // Translation Idx as eight lower-case hexadecimal digits ("040904e4"). Raises
  // EAssertionFailed "Error : NO version information" without a record, and
  // "Error : <Idx> : invalid translation index" for an index out of range.
  std::string GetTranslation(int32_t Idx) const;
  // The string Name of the first translation's table (table keys match ignoring case); empty
  // when there is no such string or no translation. Raises EAssertionFailed
  // "Error : NO version information" without a record.
  std::string GetString(const std::string& Name) const;
  int32_t GetTranslationCount() const { return static_cast<int32_t>(fTransTable.size()); }

 private:
  friend const TVersionInfo& AppVersionInfo();
  // A record without version information.
  TVersionInfo();

  void xxRead(const std::string& aFileName, platform::FileSystem& aFs);

  std::string zFileName;
  std::uint16_t zMajor = 1;
  std::uint16_t zMinor = 1;
  std::uint16_t zRelease = 1;
  std::uint16_t zBuild = 1;
  std::string zVersion;
  std::string zCaption;
  std::string zBuildVersion;
  TModuleType zModuleType = mtUnknown;
  std::string zTitle;
  std::string zProduct = "Unknown";
  std::string zInternalName;
  std::string zCompany;
  std::string zCopyright;
  std::string zLanguage;
  std::string fFixedFileInfo;
  TTransRecArray fTransTable;
  bool fHasVerInfo = false;
  std::string fVerInfo;                               // the whole record as read
  std::vector<platform::VersionStringTable> fTables;  // decoded from fVerInfo
};

// The language name of a Windows language identifier ("English (United States)" for 0x0409);
// "Unknown language" for identifiers it does not know.
std::string VersionLanguageName(std::uint16_t aLang);

// The running program's version information as LoadAppVersionInfo read it; before that, a
// record without version information.
const TVersionInfo& AppVersionInfo();
// Reads the running program's file (aEnv's program path and file system) for AppVersionInfo.
// Start-up calls it on the main thread before other threads ask.
void LoadAppVersionInfo(platform::Env& aEnv);

}  // namespace ov8
