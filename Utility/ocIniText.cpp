/*
 * Parses the text of an INI file into lines, keeping each line's own end and a leading byte-order
 * mark, so that Text() gives back an unchanged file byte for byte. Sections and keys are found by
 * comparing case-folded, trimmed names. FindKey looks only in the first section of a name, while
 * EraseSection removes every section of that name. Set, DeleteKey and EraseSection change only the
 * lines involved. The free functions turn a value into its stored or read form and refuse names or
 * values the line format cannot hold.
 */
#include "Utility/ocIniText.h"

#include <fmt/format.h>

#include "Utility/ocTextConv.h"
#include "platform/Error.h"

namespace ov8::initext {

namespace {

// Counted in characters, not bytes: ReadableValue counts a UTF-8 character at its lead byte.
constexpr std::size_t kMaxValueChars = 2047;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool HasLineBreak(std::string_view aText) {
  return aText.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

// A value as a reader gets it: trimmed, one pair of enclosing quotes removed, at most 2047
// characters (a UTF-8 sequence is never split).
std::string ReadableValue(std::string_view aRaw) {
  std::string value = Trim(aRaw);
  // For example 'abc' or "abc" reads as abc, while "abc' keeps both quotes because its ends
  // differ.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  std::size_t chars = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Continuation bytes (10xxxxxx) add no character, so the cut falls before the lead byte of
    // character 2048. 2048 ASCII letters keep 2047, and a multibyte character is never split.
    if ((static_cast<unsigned char>(value[i]) & 0xC0) != 0x80 && ++chars > kMaxValueChars) {
      value.resize(i);
      break;
    }
  }
  return value;
}

// A value enclosed in quotes would lose them on reading, and control characters at its ends
// would be trimmed away: one more pair of quotes keeps it whole. Blanks alone at the ends stay
// as typed, so a field written at every keystroke holds just what was typed.
std::string StoredValue(const std::string& aValue) {
  const std::string trimmed = Trim(aValue);
  const auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20; };
  bool controlAtEnds = false;
  // Walks the run of bytes at or below 0x20 at each end and notes whether any is below 0x20. Those
  // are control characters, as opposed to blanks.
  for (std::size_t i = 0; i < aValue.size() && static_cast<unsigned char>(aValue[i]) <= 0x20; ++i)
    controlAtEnds = controlAtEnds || isControl(aValue[i]);
  for (std::size_t i = aValue.size(); i > 0 && static_cast<unsigned char>(aValue[i - 1]) <= 0x20;
       --i)
    controlAtEnds = controlAtEnds || isControl(aValue[i - 1]);
  // For example "a" is stored as ""a"". Reading trims nothing and removes one pair, giving back
  // "a". "\tx" is stored as "\tx" in quotes and reads back with its tab.
  if (controlAtEnds ||
      (trimmed.size() >= 2 && (trimmed.front() == '"' || trimmed.front() == '\'') &&
       trimmed.back() == trimmed.front())) {
    std::string quoted = "\"";
    quoted += aValue;
    quoted += '"';
    return quoted;
  }
  return aValue;
}

// Names and values that the format cannot hold would corrupt the file or other keys.
void CheckStorable(const std::string& aFileName, const std::string& aSection,
                   const std::string* aKey, const std::string* aValue) {
  // refuse throws, so each later check runs only when the earlier ones passed.
  const auto refuse = [&](const std::string& aWhat) {
    throw EOV8Error(fmt::format("Unable to write to {}: {}", aFileName, aWhat));
  };
  // SectionName stops at the first "]", so a name holding one would be read back cut short.
  if (HasLineBreak(aSection) || aSection.find(']') != std::string::npos) {
    refuse(fmt::format("invalid section name \"{}\"", aSection));
  }
  if (aKey) {
    const std::string key = Trim(*aKey);
    // KeyName would take such a line for a header or comment. An "=" would end the name early,
    // since the key ends at the first "=".
    if (key.empty() || HasLineBreak(key) || key.find('=') != std::string::npos ||
        key.front() == '[' || key.front() == ';' || key.front() == '#') {
      refuse(fmt::format("invalid key name \"{}\"", *aKey));
    }
  }
  // An "=" inside a value is harmless, because only the first "=" on a line ends the key.
  if (aValue && HasLineBreak(*aValue))
    refuse(fmt::format("the value of {} holds a line break", aKey ? *aKey : std::string()));
}

IniText::IniText(std::string_view aContent) {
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
      // A carriage return counts as part of the line end only right before a line feed. A lone one
      // stays in Text. zEol takes the first line end seen and is used for every inserted line.
      const bool crlf = lf > 0 && aContent[lf - 1] == '\r';
      line.Text = std::string(aContent.substr(0, crlf ? lf - 1 : lf));
      line.Eol = crlf ? "\r\n" : "\n";
      if (zEol.empty()) zEol = line.Eol;
      aContent.remove_prefix(lf + 1);
    }
    zLines.push_back(std::move(line));
  }
  // A file that is empty or has no line end at all gives new lines "\n".
  if (zEol.empty()) zEol.assign(1, '\n');
}

std::string IniText::Text() const {
  std::string text = zBom ? std::string(kBom) : std::string();
  for (const Line& line : zLines) text += line.Text + line.Eol;
  return text;
}

std::optional<IniText::Span> IniText::FindSection(const std::string& aSection) const {
  const std::string key = CaseFoldKey(Trim(aSection));
  for (std::size_t i = 0; i < zLines.size(); ++i) {
    const std::optional<std::string> name = SectionName(zLines[i].Text);
    // The span runs to the next header or to the end of the file. Lines before the first header
    // belong to no section and are never found as keys.
    if (name && CaseFoldKey(*name) == key) return Span{i, SectionEnd(i)};
  }
  return std::nullopt;
}

std::optional<std::size_t> IniText::FindKey(const std::string& aSection,
                                            const std::string& aKey) const {
  const std::optional<Span> span = FindSection(aSection);
  if (!span) return std::nullopt;
  const std::string key = CaseFoldKey(Trim(aKey));
  // Keys under a later header of the same name are neither found nor changed here.
  for (std::size_t i = span->Header + 1; i < span->End; ++i) {
    const std::optional<std::string> name = KeyName(zLines[i].Text);
    if (name && CaseFoldKey(*name) == key) return i;
  }
  return std::nullopt;
}

std::optional<std::string> IniText::Value(const std::string& aSection,
                                          const std::string& aKey) const {
  const std::optional<std::size_t> line = FindKey(aSection, aKey);
  if (!line) return std::nullopt;
  const std::string& text = zLines[*line].Text;
  // FindKey only returns lines where KeyName found an "=", so find never gives npos here. "a=b=c"
  // gives the value "b=c".
  return ReadableValue(std::string_view(text).substr(text.find('=') + 1));
}

void IniText::Set(const std::string& aSection, const std::string& aKey, const std::string& aValue) {
  if (const std::optional<std::size_t> line = FindKey(aSection, aKey)) {
    // Keep the key's spelling and the blanks before "="; after it comes exactly the value
    // given, so blanks the old line had never add to it.
    std::string& text = zLines[*line].Text;
    // For example "  Port = 80" set to "81" becomes "  Port =81".
    text = text.substr(0, text.find('=') + 1) + aValue;
    return;
  }
  const std::string keyLine = Trim(aKey) + "=" + aValue;
  if (const std::optional<Span> span = FindSection(aSection)) {
    // After the section's last key, so that comments and blank lines before the next
    // section stay where they are.
    std::size_t at = span->Header + 1;
    for (std::size_t i = span->Header + 1; i < span->End; ++i) {
      // For example, with the header at 3, keys at 4 and 5, a comment at 6 and End 7, the new key
      // goes in at 6, before the comment.
      if (KeyName(zLines[i].Text)) at = i + 1;
    }
    Insert(at, keyLine);
    return;
  }
  std::string header(1, '[');
  header += Trim(aSection);
  header += ']';
  // A missing section is added at the end of the file, header first, then its key.
  Insert(zLines.size(), header);
  Insert(zLines.size(), keyLine);
}

bool IniText::DeleteKey(const std::string& aSection, const std::string& aKey) {
  const std::optional<std::size_t> line = FindKey(aSection, aKey);
  if (!line) return false;
  zLines.erase(zLines.begin() + static_cast<std::ptrdiff_t>(*line));
  return true;
}

bool IniText::EraseSection(const std::string& aSection) {
  bool erased = false;
  // Each pass removes the first section of that name, from its header up to End, comments inside
  // it included. The loop repeats until no section of that name is left.
  while (const std::optional<Span> span = FindSection(aSection)) {
    zLines.erase(zLines.begin() + static_cast<std::ptrdiff_t>(span->Header),
                 zLines.begin() + static_cast<std::ptrdiff_t>(span->End));
    erased = true;
  }
  return erased;
}

std::vector<std::string> IniText::Keys(const std::string& aSection, bool aWithValues) const {
  std::vector<std::string> keys;
  const std::optional<Span> span = FindSection(aSection);
  if (!span) return keys;
  for (std::size_t i = span->Header + 1; i < span->End; ++i) {
    const std::optional<std::string> name = KeyName(zLines[i].Text);
    if (!name) continue;
    const std::string& text = zLines[i].Text;
    keys.push_back(
        aWithValues ? *name + "=" + ReadableValue(std::string_view(text).substr(text.find('=') + 1))
                    : *name);
  }
  return keys;
}

std::vector<std::string> IniText::Sections() const {
  std::vector<std::string> names;
  std::vector<std::string> keys;
  for (const Line& line : zLines) {
    const std::optional<std::string> name = SectionName(line.Text);
    if (!name) continue;
    const std::string key = CaseFoldKey(*name);
    bool seen = false;
    // Case-folded names are compared, so "[Main]" and "[MAIN]" are listed once, under the spelling
    // met first.
    for (const std::string& k : keys) seen = seen || k == key;
    if (seen) continue;
    keys.push_back(key);
    names.push_back(*name);
  }
  return names;
}

std::optional<std::string> IniText::SectionName(const std::string& aLine) {
  const std::string line = Trim(aLine);
  if (line.empty() || line.front() != '[') return std::nullopt;
  const std::size_t close = line.find(']');
  if (close == std::string::npos) return std::nullopt;
  // For example "  [ Main ] ;x" gives "Main", and text after "]" is ignored. "[]" gives an empty
  // name.
  return Trim(std::string_view(line).substr(1, close - 1));
}

std::optional<std::string> IniText::KeyName(const std::string& aLine) {
  const std::string line = Trim(aLine);
  if (line.empty() || line.front() == ';' || line.front() == '#' || line.front() == '[') {
    return std::nullopt;
  }
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return std::nullopt;
  std::string name = Trim(std::string_view(line).substr(0, eq));
  // A line like "=5" has no name and counts as no key.
  if (name.empty()) return std::nullopt;
  return name;
}

std::size_t IniText::SectionEnd(std::size_t aHeader) const {
  std::size_t end = aHeader + 1;
  while (end < zLines.size() && !SectionName(zLines[end].Text)) ++end;
  return end;
}

void IniText::Insert(std::size_t aAt, const std::string& aText) {
  // A last line without a line end gets one, or the new line would run on from it.
  if (aAt > 0 && zLines[aAt - 1].Eol.empty()) zLines[aAt - 1].Eol = zEol;
  zLines.insert(zLines.begin() + static_cast<std::ptrdiff_t>(aAt), Line{aText, zEol});
}

}  // namespace ov8::initext
