#pragma once

// What the harnesses share: a failed property stops the run with its reason (libFuzzer then
// keeps the input), checks of XML 1.0 text, and the splitting of one input into parts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ov8::fuzz {

// Prints aWhat (and aDetail) and aborts when aHolds is false.
void Require(bool aHolds, const char* aWhat, std::string_view aDetail = {});

// Whether aText is UTF-8 with no overlong form, surrogate or code above U+10FFFF.
bool IsUtf8(std::string_view aText);
// ISO-8859-1 bytes as UTF-8.
std::string Latin1ToUtf8(std::string_view aLatin1);
// Whether aCode is a character XML 1.0 can carry.
bool IsXmlChar(char32_t aCode);
// Whether aUtf8 is a well-formed XML 1.0 document as a strict reader takes it: only XML 1.0
// characters, raw or as references, and it parses with one root element and nothing but
// white space beside it. aWhy gets the reason when not.
bool IsStrictXml(std::string_view aUtf8, std::string* aWhy = nullptr);

// The input cut at each byte aSeparator into at most aParts parts (the last takes the rest);
// missing parts are empty.
std::vector<std::string> SplitInput(const std::uint8_t* aData, std::size_t aSize,
                                    std::size_t aParts, char aSeparator = '\0');

}  // namespace ov8::fuzz
