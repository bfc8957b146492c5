/*
 * ASCII-only case folding and trimming: only the bytes a to z change case, so any other byte,
 * including each byte of a UTF-8 sequence, passes through unchanged.
 */
#include "Utility/ocStrUtils.h"

namespace ov8 {
namespace {

char UpperOf(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

std::string UpperAZ(std::string aText) {
  for (char& c : aText) c = UpperOf(c);
  return aText;
}

bool SameTextAZ(std::string_view aLeft, std::string_view aRight) {
  if (aLeft.size() != aRight.size()) return false;
  for (std::size_t i = 0; i < aLeft.size(); ++i) {
    if (UpperOf(aLeft[i]) != UpperOf(aRight[i])) return false;
  }
  return true;
}

std::string TrimBlanks(std::string_view aText) {
  auto first = aText.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  auto last = aText.find_last_not_of(" \t\r\n");
  // last is found whenever first is, so the length is at least 1; "  a " gives first 2, last 2 and
  // the text "a".
  return std::string(aText.substr(first, last - first + 1));
}

}  // namespace ov8
