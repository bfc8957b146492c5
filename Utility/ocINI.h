#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Utility/ocDateTime.h"
#include "platform/FileSystem.h"

namespace ov8 {

// Typed access to an INI settings file ("[Section]" lines, "Key=Value" lines). Every call
// reads the file anew (no cache), so a value written by another process is seen at once.
// Section and key names match without regard to case; a value read is trimmed, loses one pair
// of enclosing quotes, and is cut to 2047 characters. A value written that is itself enclosed
// in quotes is stored in one more pair, so that it reads back as written.
//
// Writes lock the file against other processes (FileSystem::LockExclusive), read it, change
// the one line and replace the file whole (FileSystem::ReplaceFile), so a reader never sees
// half a file and two writers of different keys never lose each other's value. Every other
// line, comments, unreadable lines, the byte-order mark, line ends and a missing last line end
// included, is kept as it was. A write the system refuses raises EOV8Error
// "Unable to write to <file name>"; a name or value that cannot be stored in the format (a
// line break, "]" in a section name, "=" in a key) raises EOV8Error too, writing nothing.
// A file that does not exist or cannot be read reads as empty.
//
// The Get operations (except GetDateTime) follow the read-with-default rule: when the key is
// missing they first write the default into the file, so every key in use ends up listed.
//
// One object is used by one thread at a time; any number of objects, threads and processes
// may work on the same file at once.
class TINI final {
 public:
  // Opens nothing; every access goes through aFileSystem, which outlives the object.
  TINI(const std::string& aFileName, platform::FileSystem& aFileSystem);

  const std::string& FileName() const { return zFileName; }

  // Set to ";" at creation; the list operations do not use it.
  char ListDelim = ';';

  // Plain operations, without the read-with-default rule.
  bool SectionExists(const std::string& aSection);
  bool ValueExists(const std::string& aSection, const std::string& aIdent);
  std::string ReadString(const std::string& aSection, const std::string& aIdent,
                         const std::string& aDefault);
  void WriteString(const std::string& aSection, const std::string& aIdent,
                   const std::string& aValue);
  // Decimal, or hexadecimal after "0x", "0X" or "$"; aDefault for anything else.
  int ReadInteger(const std::string& aSection, const std::string& aIdent, int aDefault);
  void WriteInteger(const std::string& aSection, const std::string& aIdent, int aValue);
  // The key names of the section, in file order.
  std::vector<std::string> ReadSection(const std::string& aSection);
  // The section names, in file order, each once.
  std::vector<std::string> ReadSections();
  // "Key=Value" for each key of the section, in file order.
  std::vector<std::string> ReadSectionValues(const std::string& aSection);
  void DeleteKey(const std::string& aSection, const std::string& aIdent);
  void EraseSection(const std::string& aSection);

  // Read-with-default operations.
  std::string GetString(const std::string& aSection, const std::string& aIdent,
                        const std::string& aDefault);
  int GetInteger(const std::string& aSection, const std::string& aIdent, int aDefault);
  // Default written as "1" or "0"; true only for the texts "1" and "T".
  bool GetBoolean(const std::string& aSection, const std::string& aIdent, bool aDefault);
  void PutBoolean(const std::string& aSection, const std::string& aIdent, bool aValue);
  // Stored as a signed integer (4294967295 is written as -1).
  std::uint32_t GetCardinal(const std::string& aSection, const std::string& aIdent,
                            std::uint32_t aDefault);
  void PutCardinal(const std::string& aSection, const std::string& aIdent, std::uint32_t aValue);
  // Reads without writing a default; aDefault when missing or not a number.
  TDateTime GetDateTime(const std::string& aSection, const std::string& aIdent, TDateTime aDefault);
  void PutDateTime(const std::string& aSection, const std::string& aIdent, TDateTime aValue);
  // Empties aList and fills it with the items of the value (default: empty). The items are
  // joined by the character with code 16; an item holding it, a double quote, or blanks at
  // either end is enclosed in double quotes, inner quotes doubled. True when the list has
  // items.
  bool GetList(const std::string& aSection, const std::string& aIdent,
               std::vector<std::string>& aList);
  void PutList(const std::string& aSection, const std::string& aIdent,
               const std::vector<std::string>& aValue);

 private:
  std::string xxRead();
  std::string xxGetWithDefault(const std::string& aSection, const std::string& aIdent,
                               const std::string& aDefault);

  std::string zFileName;
  platform::FileSystem& zFileSystem;
};

// One-call operations: each makes a TINI on the file of aFs, does one step and drops it.

// The value; when the key is missing, aDefault is written first and returned.
std::string GetINIString(platform::FileSystem& aFs, const std::string& aFileName,
                         const std::string& aSection, const std::string& aKey,
                         const std::string& aDefault);
// GetINIString with aDefault in decimal, then the text as an integer (decimal, or hexadecimal
// after "$", "0x" or "0X"); aDefault when it is not one.
int GetINIInteger(platform::FileSystem& aFs, const std::string& aFileName,
                  const std::string& aSection, const std::string& aKey, int aDefault);
// GetINIString with "1" or "0"; true when the text is "1" or starts with "T" or "t".
bool GetINIBoolean(platform::FileSystem& aFs, const std::string& aFileName,
                   const std::string& aSection, const std::string& aKey, bool aDefault);
void SetINIString(platform::FileSystem& aFs, const std::string& aFileName,
                  const std::string& aSection, const std::string& aKey, const std::string& aValue);

}  // namespace ov8
