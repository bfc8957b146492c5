#include "Utility/ocINI.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "Utility/ocFailureLog.h"
#include "Utility/ocIniText.h"
#include "Utility/ocLog.h"
#include "Utility/ocTextConv.h"
#include "platform/Error.h"

namespace ov8 {

namespace {

using initext::CheckStorable;
using initext::IniText;
using initext::ReadableValue;
using initext::StoredValue;

constexpr char kListDelimiter = '\x10';

// A write the system refused: the file or its folder cannot be written.
class EWriteRefused final : public EOV8Error {
 public:
  using EOV8Error::EOV8Error;
};

// Settings files may hold the API key: a new one is readable by its owner alone, and the
// owner is the one of its folder (the service's account when INSTALL gave it the folder).
// A write killed half-way leaves a temporary file, which the next write removes.
constexpr platform::ReplaceOptions kSettingsFileOptions{true, true};
// A write waits this long at most for another writer of the file; then it is refused.
constexpr std::chrono::seconds kSettingsLockWait{2};

// Locks the file against other writers, reads it, lets aChange edit it and replaces the file
// when aChange returns true. Every failure of the system becomes "Unable to write to ...";
// EWriteRefused when the lock or the write was refused rather than the reading.
template <typename Change>
void ReadModifyWrite(platform::FileSystem& aFileSystem, const std::string& aFileName,
                     Change aChange) {
  std::unique_ptr<platform::FileLock> lock;
  std::optional<std::string> content;
  try {
    lock = aFileSystem.LockExclusive(aFileName, kSettingsLockWait);
  } catch (const EOV8Error& e) {
    FailureLog().Report("settings lock " + aFileName, e.what());
    throw EWriteRefused("Unable to write to " + aFileName);
  }
  if (!lock) {
    FailureLog().Report("settings lock " + aFileName,
                        "Unable to write to " + aFileName +
                            ": another process of this account kept its lock too long");
    throw EWriteRefused("Unable to write to " + aFileName);
  }
  try {
    // A file that exists but cannot be read must not be replaced by our partial view of it.
    content = aFileSystem.ReadFile(aFileName);
  } catch (const EOV8Error&) {
    throw EOV8Error("Unable to write to " + aFileName);
  }
  IniText text(content.value_or(std::string()));
  if (!aChange(text)) return;
  try {
    aFileSystem.ReplaceFile(aFileName, text.Text(), kSettingsFileOptions);
  } catch (const EOV8Error&) {
    throw EWriteRefused("Unable to write to " + aFileName);
  }
}

// Says once per process, file and key that a default is used without being written.
void ReportUnwrittenDefault(const std::string& aFileName, const std::string& aSection,
                            const std::string& aIdent, const std::string& aDefault) {
  static std::mutex lock;
  static std::set<std::string> reported;
  {
    std::lock_guard guard(lock);
    if (!reported.insert(aFileName + "\n" + CaseFoldKey(aSection) + "\n" + CaseFoldKey(aIdent))
             .second)
      return;
  }
  try {
    AppLog().Log(1, fmt::format("   WARNING: {} cannot be written; [{}] {} is read as its "
                                "default \"{}\"",
                                aFileName, aSection, aIdent, aDefault));
  } catch (...) {
    // The warning must not turn the read it explains into a failure.
  }
}

}  // namespace

TINI::TINI(const std::string& aFileName, platform::FileSystem& aFileSystem)
    : zFileName(aFileName), zFileSystem(aFileSystem) {}

std::string TINI::xxRead() {
  try {
    return zFileSystem.ReadFile(zFileName).value_or(std::string());
  } catch (const EOV8Error&) {
    return std::string();  // an unreadable file reads as an empty one
  }
}

bool TINI::SectionExists(const std::string& aSection) {
  return IniText(xxRead()).FindSection(aSection).has_value();
}

bool TINI::ValueExists(const std::string& aSection, const std::string& aIdent) {
  return IniText(xxRead()).FindKey(aSection, aIdent).has_value();
}

std::string TINI::ReadString(const std::string& aSection, const std::string& aIdent,
                             const std::string& aDefault) {
  return IniText(xxRead()).Value(aSection, aIdent).value_or(aDefault);
}

void TINI::WriteString(const std::string& aSection, const std::string& aIdent,
                       const std::string& aValue) {
  CheckStorable(zFileName, aSection, &aIdent, &aValue);
  ReadModifyWrite(zFileSystem, zFileName, [&](IniText& aText) {
    aText.Set(aSection, aIdent, StoredValue(aValue));
    return true;
  });
}

int TINI::ReadInteger(const std::string& aSection, const std::string& aIdent, int aDefault) {
  return ParseInteger32(ReadString(aSection, aIdent, std::string())).value_or(aDefault);
}

void TINI::WriteInteger(const std::string& aSection, const std::string& aIdent, int aValue) {
  WriteString(aSection, aIdent, std::to_string(aValue));
}

std::vector<std::string> TINI::ReadSection(const std::string& aSection) {
  return IniText(xxRead()).Keys(aSection, false);
}

std::vector<std::string> TINI::ReadSections() { return IniText(xxRead()).Sections(); }

std::vector<std::string> TINI::ReadSectionValues(const std::string& aSection) {
  return IniText(xxRead()).Keys(aSection, true);
}

void TINI::DeleteKey(const std::string& aSection, const std::string& aIdent) {
  ReadModifyWrite(zFileSystem, zFileName,
                  [&](IniText& aText) { return aText.DeleteKey(aSection, aIdent); });
}

void TINI::EraseSection(const std::string& aSection) {
  ReadModifyWrite(zFileSystem, zFileName,
                  [&](IniText& aText) { return aText.EraseSection(aSection); });
}

std::string TINI::xxGetWithDefault(const std::string& aSection, const std::string& aIdent,
                                   const std::string& aDefault) {
  // Most reads find the key: they need neither the lock nor a write.
  if (std::optional<std::string> value = IniText(xxRead()).Value(aSection, aIdent)) {
    return *value;
  }
  CheckStorable(zFileName, aSection, &aIdent, &aDefault);
  std::string result;
  try {
    ReadModifyWrite(zFileSystem, zFileName, [&](IniText& aText) {
      // Another process may have written the key since we looked: its value wins.
      if (std::optional<std::string> value = aText.Value(aSection, aIdent)) {
        result = *value;
        return false;
      }
      aText.Set(aSection, aIdent, StoredValue(aDefault));
      result = ReadableValue(StoredValue(aDefault));
      return true;
    });
  } catch (const EWriteRefused&) {
    // A read-only file still answers: the missing key reads as its default, so that the
    // reader goes on (the engine's tick opens its listener all the same).
    ReportUnwrittenDefault(zFileName, aSection, aIdent, aDefault);
    return ReadableValue(StoredValue(aDefault));
  }
  return result;
}

std::string TINI::GetString(const std::string& aSection, const std::string& aIdent,
                            const std::string& aDefault) {
  return xxGetWithDefault(aSection, aIdent, aDefault);
}

int TINI::GetInteger(const std::string& aSection, const std::string& aIdent, int aDefault) {
  return ParseInteger32(xxGetWithDefault(aSection, aIdent, std::to_string(aDefault)))
      .value_or(aDefault);
}

bool TINI::GetBoolean(const std::string& aSection, const std::string& aIdent, bool aDefault) {
  const std::string text = GetString(aSection, aIdent, BoolText(aDefault));
  return text == "1" || text == "T";
}

void TINI::PutBoolean(const std::string& aSection, const std::string& aIdent, bool aValue) {
  WriteString(aSection, aIdent, BoolText(aValue));
}

std::uint32_t TINI::GetCardinal(const std::string& aSection, const std::string& aIdent,
                                std::uint32_t aDefault) {
  const auto fallback = static_cast<std::int32_t>(aDefault);
  return static_cast<std::uint32_t>(
      ParseInteger32(xxGetWithDefault(aSection, aIdent, std::to_string(fallback)))
          .value_or(fallback));
}

void TINI::PutCardinal(const std::string& aSection, const std::string& aIdent,
                       std::uint32_t aValue) {
  WriteInteger(aSection, aIdent, static_cast<std::int32_t>(aValue));
}

TDateTime TINI::GetDateTime(const std::string& aSection, const std::string& aIdent,
                            TDateTime aDefault) {
  return ParseFloat(ReadString(aSection, aIdent, std::string())).value_or(aDefault);
}

void TINI::PutDateTime(const std::string& aSection, const std::string& aIdent, TDateTime aValue) {
  WriteString(aSection, aIdent, FloatToText(aValue));
}

bool TINI::GetList(const std::string& aSection, const std::string& aIdent,
                   std::vector<std::string>& aList) {
  aList = SplitQuotedList(GetString(aSection, aIdent, std::string()), kListDelimiter);
  return !aList.empty();
}

void TINI::PutList(const std::string& aSection, const std::string& aIdent,
                   const std::vector<std::string>& aValue) {
  WriteString(aSection, aIdent, JoinQuotedList(aValue, kListDelimiter));
}

std::string GetINIString(platform::FileSystem& aFs, const std::string& aFileName,
                         const std::string& aSection, const std::string& aKey,
                         const std::string& aDefault) {
  return TINI(aFileName, aFs).GetString(aSection, aKey, aDefault);
}

int GetINIInteger(platform::FileSystem& aFs, const std::string& aFileName,
                  const std::string& aSection, const std::string& aKey, int aDefault) {
  return ParseInteger32(GetINIString(aFs, aFileName, aSection, aKey, std::to_string(aDefault)))
      .value_or(aDefault);
}

bool GetINIBoolean(platform::FileSystem& aFs, const std::string& aFileName,
                   const std::string& aSection, const std::string& aKey, bool aDefault) {
  const std::string text = GetINIString(aFs, aFileName, aSection, aKey, BoolText(aDefault));
  return text == "1" || (!text.empty() && (text.front() == 'T' || text.front() == 't'));
}

void SetINIString(platform::FileSystem& aFs, const std::string& aFileName,
                  const std::string& aSection, const std::string& aKey, const std::string& aValue) {
  TINI(aFileName, aFs).WriteString(aSection, aKey, aValue);
}

}  // namespace ov8
