// INI files: every key read from any text is written back and reads the same, without
// changing any other key; a new key reads back as written.
#include <cstdint>
#include <map>
#include <string>

#include "Utility/ocINI.h"
#include "Utility/ocTextConv.h"
#include "platform/Error.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeFileSystem.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace ov8;
using fuzz::Require;

namespace {

using Values = std::map<std::string, std::string>;

// Every section's keys with their values, by upper-cased "section]key" (names match
// ignoring case, the first occurrence counting).
Values ReadAll(TINI& aIni) {
  Values all;
  for (const std::string& section : aIni.ReadSections()) {
    for (const std::string& key : aIni.ReadSection(section)) {
      all.try_emplace(UpperCaseASCII(section) + "]" + UpperCaseASCII(key),
                      aIni.ReadString(section, key, "\x01missing"));
    }
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const auto parts = fuzz::SplitInput(aData, aSize, 3, '\x02');
  platform::FakeClock clock;
  platform::FakeFileSystem fs(&clock);
  fs.AddDirectory("/s");
  fs.AddFile("/s/a.ini", parts[0]);
  TINI ini("/s/a.ini", fs);
  Values before = ReadAll(ini);
  for (const auto& [name, value] : before) {
    Require(value != "\x01missing", "a listed key has a value", name);
  }

  // Writing back what was read changes nothing that can be read.
  for (const std::string& section : ini.ReadSections()) {
    for (const std::string& key : ini.ReadSection(section)) {
      const std::string value = ini.ReadString(section, key, "");
      try {
        ini.WriteString(section, key, value);
      } catch (const EOV8Error&) {
        continue;  // a name the format cannot store again is refused whole
      }
      // Blanks alone at a value's ends are stored as typed and so read back trimmed, unless
      // the value is quoted again for what lies within the blanks (enclosing quotes), which
      // keeps the blanks too.
      const std::string name = UpperCaseASCII(section) + "]" + UpperCaseASCII(key);
      const auto blank = [](char c) { return c == ' '; };
      if (!value.empty() && (blank(value.front()) || blank(value.back())) &&
          before.count(name) != 0 && before[name] == value) {
        const std::string typed = Trim(value);
        bool onlyBlanks = true;
        for (std::size_t i = 0; i < value.size() && static_cast<unsigned char>(value[i]) <= 0x20;
             ++i)
          onlyBlanks = onlyBlanks && blank(value[i]);
        for (std::size_t i = value.size();
             i > 0 && static_cast<unsigned char>(value[i - 1]) <= 0x20; --i)
          onlyBlanks = onlyBlanks && blank(value[i - 1]);
        const bool quotedAgain = typed.size() >= 2 &&
                                 (typed.front() == '"' || typed.front() == '\'') &&
                                 typed.back() == typed.front();
        if (onlyBlanks && !quotedAgain) before[name] = typed;
      }
      Require(ReadAll(ini) == before, "a value written back changes nothing", section + "]" + key);
    }
  }

  // A new value reads back as written, and the others stay.
  const std::string section = ini.ReadSections().empty() ? "S" : ini.ReadSections().front();
  const std::string& key = parts[1];
  const std::string& value = parts[2];
  if (key.empty() || Trim(key) != key) return 0;
  const bool hadKey = ini.ValueExists(section, key);
  try {
    ini.WriteString(section, key, value);
  } catch (const EOV8Error&) {
    Require(ReadAll(ini) == before, "a refused write writes nothing");
    return 0;
  }
  const std::string back = ini.ReadString(section, key, "\x01missing");
  if (value.size() < 2047 && Trim(value) == value && value.find('\0') == std::string::npos) {
    Require(back == value, "a written value reads back", key + "=" + value + " -> " + back);
  }
  Values after = ReadAll(ini);
  after.erase(UpperCaseASCII(section) + "]" + UpperCaseASCII(key));
  Values expected = before;
  if (hadKey) expected.erase(UpperCaseASCII(section) + "]" + UpperCaseASCII(key));
  Require(after == expected, "other keys stay", key);
  return 0;
}
