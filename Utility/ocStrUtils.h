#pragma once

#include <string>
#include <string_view>

namespace ov8 {

// aText with the letters a to z in upper case; no other character is folded.
std::string UpperAZ(std::string aText);

// Whether the texts are equal when the letters A to Z are compared without case.
bool SameTextAZ(std::string_view aLeft, std::string_view aRight);

// aText without leading and trailing blanks, tabs, CR and LF.
std::string TrimBlanks(std::string_view aText);

}  // namespace ov8
