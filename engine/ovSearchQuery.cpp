#include <fmt/format.h>

#include "Utility/ocTextConv.h"
#include "engine/ovSearch.h"
#include "platform/Error.h"
#include "platform/Text.h"

namespace ov8 {

namespace {

// Positions in the error message count UTF-16 units, as the decoded text is a string of
// those: a character beyond U+FFFF counts twice.
std::size_t Utf16Length(std::string_view aUtf8) {
  std::size_t units = 0;
  for (unsigned char c : aUtf8) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

// "&#NNN;" at aText[aAt]: the character and the length of the form; length 0 when it is not
// one or names no character.
std::pair<char32_t, std::size_t> NumericReference(std::string_view aText, std::size_t aAt) {
  std::size_t i = aAt + 2;
  char32_t code = 0;
  while (i < aText.size() && aText[i] >= '0' && aText[i] <= '9') {
    code = code * 10 + static_cast<char32_t>(aText[i] - '0');
    if (code > 0x10FFFF) return {0, 0};
    ++i;
  }
  if (i == aAt + 2 || i >= aText.size() || aText[i] != ';') return {0, 0};
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {code, i + 1 - aAt};
}

}  // namespace

QueryParams ParseQueryParams(std::string_view aQuery, std::string_view aCharset) {
  QueryParams params = platform::ParseQuery(aQuery);
  for (auto& [name, value] : params) {
    name = platform::DecodeToUtf8(name, aCharset);
    value = platform::DecodeToUtf8(value, aCharset);
  }
  return params;
}

std::string QueryParam(const QueryParams& aParams, std::string_view aName) {
  for (const auto& [name, value] : aParams) {
    if (SameText(name, aName)) return value;
  }
  return {};
}

std::optional<std::string> FindQueryParam(std::string_view aQuery, std::string_view aCharset,
                                          std::string_view aName) {
  // In UTF-8 or without a charset, a text of plain ASCII without escapes is its own decoded
  // form: the usual query ("Q=volcano") is read without decoding copies of it.
  const bool asciiIsItself = aCharset.empty() || platform::IsUtf8Charset(aCharset);
  const auto isItself = [asciiIsItself](std::string_view aText) {
    return asciiIsItself && aText.find_first_of("%+") == std::string_view::npos &&
           platform::AsciiRunEnd(aText, 0) == aText.size();
  };
  const auto decoded = [&](std::string_view aText) {
    if (isItself(aText)) return std::string(aText);
    return platform::DecodeToUtf8(platform::PercentDecode(aText, true), aCharset);
  };
  std::optional<std::string> found;
  platform::VisitQueryParts(aQuery, [&](std::string_view aPartName, std::string_view aValue) {
    if (!(isItself(aPartName) ? SameText(aPartName, aName) : SameText(decoded(aPartName), aName)))
      return true;
    found = decoded(aValue);
    return false;
  });
  return found;
}

std::string DocumentPath(std::string_view aTargetPath) {
  // Most paths hold neither escapes nor bytes beyond ASCII: they are their own document path.
  if (aTargetPath.find('%') == std::string_view::npos &&
      platform::AsciiRunEnd(aTargetPath, 0) == aTargetPath.size()) {
    return std::string(aTargetPath);
  }
  return platform::DecodeToUtf8(platform::PercentDecode(aTargetPath, false), "");
}

std::string NormaliseDocumentPath(std::string_view aDocumentPath) {
  std::string path(aDocumentPath);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  if (!path.empty() && path.front() == '\\') path.erase(0, 1);
  return path;
}

std::string HTMLDecode(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  std::size_t i = 0;
  while (i < aText.size()) {
    const std::size_t amp = aText.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(aText.substr(i));
      break;
    }
    out.append(aText.substr(i, amp - i));
    i = amp;
    if (amp + 1 >= aText.size()) {
      out += '&';
      ++i;
      continue;
    }
    const std::string_view rest = aText.substr(amp);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
    switch (aText[amp + 1]) {
      case 'a':
      case 'l':
      case 'g':
      case 'q': {
        bool found = false;
        for (const auto& [form, character] : kNamed) {
          if (rest.starts_with(form)) {
            out += character;
            i += form.size();
            found = true;
            break;
          }
        }
        if (!found) {
          out += '&';
          ++i;
        }
        break;
      }
      case '#': {
        const auto [code, length] = NumericReference(aText, amp);
        if (length == 0) {
          out += '&';
          ++i;
        } else {
          platform::AppendUtf8(out, code);
          i += length;
        }
        break;
      }
      default: {
        auto [code, length] = platform::DecodeUtf8At(aText, amp + 1);
        if (length == 0) length = 1;
        throw EOV8Error(fmt::format("Invalid HTML encoded character ({}) at position {}",
                                    rest.substr(0, 1 + length), Utf16Length(aText.substr(0, amp))));
      }
    }
  }
  return out;
}

}  // namespace ov8
