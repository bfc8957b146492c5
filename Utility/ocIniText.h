#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text layer of the INI settings files (TINI): what a line holds and how a value is stored.
// Knows nothing of files, locks or processes.
namespace ov8::initext {

// A value as a reader gets it: trimmed, one pair of enclosing quotes removed, at most 2047
// characters (a UTF-8 sequence is never split).
std::string ReadableValue(std::string_view aRaw);

// The text to store for aValue: in one more pair of quotes when reading would take its
// enclosing quotes or the control characters at its ends away; otherwise aValue as given.
std::string StoredValue(const std::string& aValue);

// Raises EOV8Error "Unable to write to <file name>: ..." when the section, the key (when
// given) or the value (when given) cannot be stored in the format.
void CheckStorable(const std::string& aFileName, const std::string& aSection,
                   const std::string* aKey, const std::string* aValue);

// The lines of one INI file, kept byte for byte, so that a change touches only its own line.
class IniText final {
 public:
  explicit IniText(std::string_view aContent);

  std::string Text() const;

  // Where a section is: its header line and the line after its last line.
  struct Span {
    std::size_t Header = 0;
    std::size_t End = 0;
  };

  std::optional<Span> FindSection(const std::string& aSection) const;

  // The line of the key within the first section of that name.
  std::optional<std::size_t> FindKey(const std::string& aSection, const std::string& aKey) const;

  std::optional<std::string> Value(const std::string& aSection, const std::string& aKey) const;

  void Set(const std::string& aSection, const std::string& aKey, const std::string& aValue);

  bool DeleteKey(const std::string& aSection, const std::string& aKey);

  bool EraseSection(const std::string& aSection);

  std::vector<std::string> Keys(const std::string& aSection, bool aWithValues) const;

  std::vector<std::string> Sections() const;

 private:
  struct Line {
    std::string Text;
    std::string Eol;  // "\r\n", "\n", or empty for a last line without one
  };

  static std::optional<std::string> SectionName(const std::string& aLine);

  static std::optional<std::string> KeyName(const std::string& aLine);

  std::size_t SectionEnd(std::size_t aHeader) const;

  void Insert(std::size_t aAt, const std::string& aText);

  std::vector<Line> zLines;
  std::string zEol;
  bool zBom = false;
};

}  // namespace ov8::initext
