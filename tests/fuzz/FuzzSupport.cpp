/*
 * Helpers for the fuzz harnesses. Require prints the failed property and aborts, which ends the
 * run. IsUtf8 and IsStrictXml walk the text with platform::DecodeUtf8At, where a length of 0 marks
 * undecodable bytes. IsStrictXml first checks every raw character and every numeric character
 * reference, and only then hands the text to pugixml to test its structure. SplitInput cuts one
 * raw input into a fixed number of strings.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>

#include "platform/Text.h"

namespace ov8::fuzz {

void Require(bool aHolds, const char* aWhat, std::string_view aDetail) {
  if (aHolds) return;
  // The %.*s form bounds the print by the view's size, since a string_view need not end in a zero
  // byte.
  std::fprintf(stderr, "property failed: %s\n%.*s\n", aWhat, static_cast<int>(aDetail.size()),
               aDetail.data());
  std::abort();
}

bool IsUtf8(std::string_view aText) {
  for (std::size_t i = 0; i < aText.size();) {
    const auto [code, length] = platform::DecodeUtf8At(aText, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Latin1ToUtf8(std::string_view aLatin1) {
  std::string out;
  // A Latin-1 byte's value is its code point, so 0xE9 is appended as U+00E9 and becomes two UTF-8
  // bytes.
  for (unsigned char c : aLatin1) platform::AppendUtf8(out, c);
  return out;
}

bool IsXmlChar(char32_t aCode) {
  return aCode == 0x9 || aCode == 0xA || aCode == 0xD || (aCode >= 0x20 && aCode <= 0xD7FF) ||
         (aCode >= 0xE000 && aCode <= 0xFFFD) || (aCode >= 0x10000 && aCode <= 0x10FFFF);
}

bool IsStrictXml(std::string_view aUtf8, std::string* aWhy) {
  const auto fail = [aWhy](std::string aReason) {
    if (aWhy != nullptr) *aWhy = std::move(aReason);
    return false;
  };
  for (std::size_t i = 0; i < aUtf8.size();) {
    const auto [code, length] = platform::DecodeUtf8At(aUtf8, i);
    if (length == 0) return fail("not UTF-8 at " + std::to_string(i));
    if (!IsXmlChar(code))
      return fail("character " + std::to_string(code) + " at " + std::to_string(i));
    // A character reference must name an XML character too.
    if (code == '&' && i + 2 < aUtf8.size() && aUtf8[i + 1] == '#') {
      const bool hex = aUtf8[i + 2] == 'x';
      std::size_t j = i + (hex ? 3 : 2);
      std::uint64_t value = 0;
      // The loop stops once the value passes 0x10FFFF, so a long digit run cannot overflow; for
      // example, "&#99999999;" stops after 9999999. It also stops at ';' or at the end of the
      // text.
      while (j < aUtf8.size() && aUtf8[j] != ';' && value <= 0x10FFFF) {
        const char c = aUtf8[j];
        int digit;
        if (c >= '0' && c <= '9') {
          digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
          digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
          digit = c - 'A' + 10;
        } else {
          return fail("malformed reference at " + std::to_string(i));
        }
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        ++j;
      }
      // A reference with no digits keeps the value 0, which is not an XML character, so "&#x;"
      // fails here.
      if (value > 0x10FFFF || !IsXmlChar(static_cast<char32_t>(value))) {
        return fail("reference to character " + std::to_string(value) + " at " + std::to_string(i));
      }
    }
    // Only the '&' is stepped over, so the reference's digits are scanned again later as plain
    // characters.
    i += length;
  }
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(
      aUtf8.data(), aUtf8.size(), pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
  if (!parsed) return fail(std::string("does not parse: ") + parsed.description());
  int roots = 0;
  for (pugi::xml_node child : document.children()) {
    if (child.type() == pugi::node_element) {
      ++roots;
    } else {
      return fail("content beside the root element");
    }
  }
  // Empty or text-free input gives 0 roots and fails here too.
  if (roots != 1) return fail(std::to_string(roots) + " root elements");
  return true;
}

std::vector<std::string> SplitInput(const std::uint8_t* aData, std::size_t aSize,
                                    std::size_t aParts, char aSeparator) {
  std::vector<std::string> parts(aParts);
  const std::string_view all(reinterpret_cast<const char*>(aData), aSize);
  std::size_t at = 0;
  for (std::size_t i = 0; i < aParts && at <= all.size(); ++i) {
    // The last part is never searched, so it keeps any later separators; for example, "a\0b\0c"
    // cut into 2 parts gives "a" and "b\0c".
    const std::size_t end = i + 1 == aParts ? std::string_view::npos : all.find(aSeparator, at);
    // When no separator remains, the rest goes to this part and the parts after it stay empty.
    if (end == std::string_view::npos) {
      parts[i] = std::string(all.substr(at));
      break;
    }
    parts[i] = std::string(all.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace ov8::fuzz
