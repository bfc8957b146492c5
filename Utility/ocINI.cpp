#include "Utility/ocINI.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "Utility/ocFailureLog.h"
#include "Utility/ocLog.h"
#include "Utility/ocTextConv.h"
#include "platform/Env.h"
#include "platform/Error.h"

namespace ov8 {

namespace {

constexpr std::size_t kMaxValueChars = 2047;
constexpr char kListDelimiter = '\x10';
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A value as a reader gets it: trimmed, one pair of enclosing quotes removed, at most 2047
// characters (a UTF-8 sequence is never split).
std::string ReadableValue(std::string_view aRaw) {
  std::string value = Trim(aRaw);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  std::size_t chars = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if ((static_cast<unsigned char>(value[i]) & 0xC0) != 0x80 && ++chars > kMaxValueChars) {
      value.resize(i);
      break;
    }
  }
  return value;
}

// The lines of one INI file, kept byte for byte, so that a change touches only its own line.
class IniText final {
 public:
  explicit IniText(std::string_view aContent) {
    if (aContent.substr(0, kBom.size()) == kBom) {
      zBom = true;
      aContent.remove_prefix(kBom.size());
    }
    while (!aContent.empty()) {
      const std::size_t lf = aContent.find('\n');
      Line line;
      if (lf == std::string_view::npos) {
        line.Text = std::string(aContent);
        aContent = {};
      } else {
        const bool crlf = lf > 0 && aContent[lf - 1] == '\r';
        line.Text = std::string(aContent.substr(0, crlf ? lf - 1 : lf));
        line.Eol = crlf ? "\r\n" : "\n";
        if (zEol.empty()) zEol = line.Eol;
        aContent.remove_prefix(lf + 1);
      }
      zLines.push_back(std::move(line));
    }
    if (zEol.empty()) zEol.assign(1, '\n');
  }

  std::string Text() const {
    std::string text = zBom ? std::string(kBom) : std::string();
    for (const Line& line : zLines) text += line.Text + line.Eol;
    return text;
  }

  // Where a section is: its header line and the line after its last line.
  struct Span {
    std::size_t Header = 0;
    std::size_t End = 0;
  };

  std::optional<Span> FindSection(const std::string& aSection) const {
    const std::string key = CaseFoldKey(Trim(aSection));
    for (std::size_t i = 0; i < zLines.size(); ++i) {
      const std::optional<std::string> name = SectionName(zLines[i].Text);
      if (name && CaseFoldKey(*name) == key) return Span{i, SectionEnd(i)};
    }
    return std::nullopt;
  }

  // The line of the key within the first section of that name.
  std::optional<std::size_t> FindKey(const std::string& aSection, const std::string& aKey) const {
    const std::optional<Span> span = FindSection(aSection);
    if (!span) return std::nullopt;
    const std::string key = CaseFoldKey(Trim(aKey));
    for (std::size_t i = span->Header + 1; i < span->End; ++i) {
      const std::optional<std::string> name = KeyName(zLines[i].Text);
      if (name && CaseFoldKey(*name) == key) return i;
    }
    return std::nullopt;
  }

  std::optional<std::string> Value(const std::string& aSection, const std::string& aKey) const {
    const std::optional<std::size_t> line = FindKey(aSection, aKey);
    if (!line) return std::nullopt;
    const std::string& text = zLines[*line].Text;
    return ReadableValue(std::string_view(text).substr(text.find('=') + 1));
  }

  void Set(const std::string& aSection, const std::string& aKey, const std::string& aValue) {
    if (const std::optional<std::size_t> line = FindKey(aSection, aKey)) {
      // Keep the key's spelling and the blanks before "="; after it comes exactly the value
      // given, so blanks the old line had never add to it.
      std::string& text = zLines[*line].Text;
      text = text.substr(0, text.find('=') + 1) + aValue;
      return;
    }
    const std::string keyLine = Trim(aKey) + "=" + aValue;
    if (const std::optional<Span> span = FindSection(aSection)) {
      // After the section's last key, so that comments and blank lines before the next
      // section stay where they are.
      std::size_t at = span->Header + 1;
      for (std::size_t i = span->Header + 1; i < span->End; ++i) {
        if (KeyName(zLines[i].Text)) at = i + 1;
      }
      Insert(at, keyLine);
      return;
    }
    std::string header(1, '[');
    header += Trim(aSection);
    header += ']';
    Insert(zLines.size(), header);
    Insert(zLines.size(), keyLine);
  }

  bool DeleteKey(const std::string& aSection, const std::string& aKey) {
    const std::optional<std::size_t> line = FindKey(aSection, aKey);
    if (!line) return false;
    zLines.erase(zLines.begin() + static_cast<std::ptrdiff_t>(*line));
    return true;
  }

  bool EraseSection(const std::string& aSection) {
    bool erased = false;
    while (const std::optional<Span> span = FindSection(aSection)) {
      zLines.erase(zLines.begin() + static_cast<std::ptrdiff_t>(span->Header),
                   zLines.begin() + static_cast<std::ptrdiff_t>(span->End));
      erased = true;
    }
    return erased;
  }

  std::vector<std::string> Keys(const std::string& aSection, bool aWithValues) const {
    std::vector<std::string> keys;
    const std::optional<Span> span = FindSection(aSection);
    if (!span) return keys;
    for (std::size_t i = span->Header + 1; i < span->End; ++i) {
      const std::optional<std::string> name = KeyName(zLines[i].Text);
      if (!name) continue;
      const std::string& text = zLines[i].Text;
      keys.push_back(aWithValues
                         ? *name + "=" +
                               ReadableValue(std::string_view(text).substr(text.find('=') + 1))
                         : *name);
    }
    return keys;
  }

  std::vector<std::string> Sections() const {
    std::vector<std::string> names;
    std::vector<std::string> keys;
    for (const Line& line : zLines) {
      const std::optional<std::string> name = SectionName(line.Text);
      if (!name) continue;
      const std::string key = CaseFoldKey(*name);
      bool seen = false;
      for (const std::string& k : keys) seen = seen || k == key;
      if (seen) continue;
      keys.push_back(key);
      names.push_back(*name);
    }
    return names;
  }

 private:
  struct Line {
    std::string Text;
    std::string Eol;  // "\r\n", "\n", or empty for a last line without one
  };

  static std::optional<std::string> SectionName(const std::string& aLine) {
    const std::string line = Trim(aLine);
    if (line.empty() || line.front() != '[') return std::nullopt;
    const std::size_t close = line.find(']');
    if (close == std::string::npos) return std::nullopt;
    return Trim(std::string_view(line).substr(1, close - 1));
  }

  static std::optional<std::string> KeyName(const std::string& aLine) {
    const std::string line = Trim(aLine);
    if (line.empty() || line.front() == ';' || line.front() == '#' || line.front() == '[') {
      return std::nullopt;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string name = Trim(std::string_view(line).substr(0, eq));
    if (name.empty()) return std::nullopt;
    return name;
  }

  std::size_t SectionEnd(std::size_t aHeader) const {
    std::size_t end = aHeader + 1;
    while (end < zLines.size() && !SectionName(zLines[end].Text)) ++end;
    return end;
  }

  void Insert(std::size_t aAt, const std::string& aText) {
    // A last line without a line end gets one, or the new line would run on from it.
    if (aAt > 0 && zLines[aAt - 1].Eol.empty()) zLines[aAt - 1].Eol = zEol;
    zLines.insert(zLines.begin() + static_cast<std::ptrdiff_t>(aAt), Line{aText, zEol});
  }

  std::vector<Line> zLines;
  std::string zEol;
  bool zBom = false;
};

// A value enclosed in quotes would lose them on reading, and control characters at its ends
// would be trimmed away: one more pair of quotes keeps it whole. Blanks alone at the ends stay
// as typed, so a field written at every keystroke holds just what was typed.
std::string StoredValue(const std::string& aValue) {
  const std::string trimmed = Trim(aValue);
  const auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20; };
  bool controlAtEnds = false;
  for (std::size_t i = 0; i < aValue.size() && static_cast<unsigned char>(aValue[i]) <= 0x20; ++i)
    controlAtEnds = controlAtEnds || isControl(aValue[i]);
  for (std::size_t i = aValue.size(); i > 0 && static_cast<unsigned char>(aValue[i - 1]) <= 0x20;
       --i)
    controlAtEnds = controlAtEnds || isControl(aValue[i - 1]);
  if (controlAtEnds || (trimmed.size() >= 2 && (trimmed.front() == '"' || trimmed.front() == '\'') &&
                        trimmed.back() == trimmed.front())) {
    std::string quoted = "\"";
    quoted += aValue;
    quoted += '"';
    return quoted;
  }
  return aValue;
}

bool HasLineBreak(std::string_view aText) {
  return aText.find_first_of("\r\n") != std::string_view::npos;
}

// Names and values that the format cannot hold would corrupt the file or other keys.
void CheckStorable(const std::string& aFileName, const std::string& aSection,
                   const std::string* aKey, const std::string* aValue) {
  const auto refuse = [&](const std::string& aWhat) {
    throw EOV8Error(fmt::format("Unable to write to {}: {}", aFileName, aWhat));
  };
  if (HasLineBreak(aSection) || aSection.find(']') != std::string::npos) {
    refuse(fmt::format("invalid section name \"{}\"", aSection));
  }
  if (aKey) {
    const std::string key = Trim(*aKey);
    if (key.empty() || HasLineBreak(key) || key.find('=') != std::string::npos ||
        key.front() == '[' || key.front() == ';' || key.front() == '#') {
      refuse(fmt::format("invalid key name \"{}\"", *aKey));
    }
  }
  if (aValue && HasLineBreak(*aValue))
    refuse(fmt::format("the value of {} holds a line break", aKey ? *aKey : std::string()));
}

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

TINI::TINI(const std::string& aFileName, platform::FileSystem* aFileSystem)
    : zFileName(aFileName),
      zFileSystem(aFileSystem ? *aFileSystem : platform::Env::Default().GetFileSystem()) {}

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

std::string GetINIString(const std::string& aFileName, const std::string& aSection,
                         const std::string& aKey, const std::string& aDefault) {
  return TINI(aFileName).GetString(aSection, aKey, aDefault);
}

int GetINIInteger(const std::string& aFileName, const std::string& aSection,
                  const std::string& aKey, int aDefault) {
  return ParseInteger32(GetINIString(aFileName, aSection, aKey, std::to_string(aDefault)))
      .value_or(aDefault);
}

bool GetINIBoolean(const std::string& aFileName, const std::string& aSection,
                   const std::string& aKey, bool aDefault) {
  const std::string text = GetINIString(aFileName, aSection, aKey, BoolText(aDefault));
  return text == "1" || (!text.empty() && (text.front() == 'T' || text.front() == 't'));
}

void SetINIString(const std::string& aFileName, const std::string& aSection,
                  const std::string& aKey, const std::string& aValue) {
  TINI(aFileName).WriteString(aSection, aKey, aValue);
}

}  // namespace ov8
