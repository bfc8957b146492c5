#include "engine/ovSearch.h"

#include <fmt/format.h>

#include "Utility/ocTextConv.h"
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

std::string DocumentPath(std::string_view aTargetPath) {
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

namespace {

// One result's attributes and values, in order, to either form of the document: a node of a
// tree (through the setters) or the text writer with the result's element open.
template <class Result>
void WriteResult(Result& aResult, const TWeblinkResult& aRecord, const SearchSettings& aSettings,
                 std::int32_t aLibVirtualID) {
  // The sum is kept in 64 bits: an id near the top of its range must not wrap into a
  // negative catalogue number.
  const std::int64_t id = std::int64_t{aSettings.IDbase} + aRecord.id;
  const std::int32_t libID = -static_cast<std::int32_t>(aSettings.EnginePort);
  aResult.Attr("ID", id);
  aResult.Attr("CC", id);
  aResult.Attr("LibID", libID);
  aResult.Attr("LibMkr", aSettings.DispName);
  aResult.Attr("LocID", libID);
  aResult.Attr("LocMkr", aSettings.DispName);
  aResult.Attr("Status", std::int32_t{6});
  aResult.Value("library", aLibVirtualID);
  aResult.Value("location", aLibVirtualID);
  aResult.Value("TheGMD", aSettings.DispName);
  aResult.Value("ID", id);
  aResult.Value("dewey", "ZTWL-" + std::to_string(aRecord.id));
  aResult.Value("title", aRecord.title);
  aResult.Value("url", aRecord.link);
  aResult.Value("notes", aRecord.description);
  aResult.Value("TheSubject", aRecord.subject);
}

// A result element of a tree, written through XMLSetAttr and XMLSetValue.
struct TreeResult {
  TXMLNode Node;
  template <class T>
  void Attr(const char* aName, const T& aValue) const {
    XMLSetAttr(Node, aName, aValue);
  }
  template <class T>
  void Value(const char* aName, const T& aValue) const {
    XMLSetValue(Node, aName, aValue);
  }
};

}  // namespace

void AddResultElement(TXMLNode aRoot, const TWeblinkResult& aRecord,
                      const SearchSettings& aSettings, std::int32_t aLibVirtualID) {
  TreeResult result{aRoot.append_child("result")};
  WriteResult(result, aRecord, aSettings, aLibVirtualID);
}

std::string ResultDocumentBody(const std::vector<TWeblinkResult>& aRecords,
                               const SearchSettings& aSettings, std::int32_t aLibVirtualID) {
  // Written straight as text: the same bytes as the tree AddResultElement builds, without
  // building it or taking the utilities' lock once per value.
  std::size_t estimate = 160;
  for (const TWeblinkResult& record : aRecords) {
    estimate += 420 + 3 * aSettings.DispName.size() + record.title.size() + record.link.size() +
                record.description.size() + record.subject.size();
  }
  std::string text;
  text.reserve(estimate);
  TXMLTextWriter writer(text);
  writer.Open("root");
  writer.Stamp();
  writer.Attr("source", aSettings.DispName);
  writer.Attr("count", static_cast<std::int64_t>(aRecords.size()));
  for (const TWeblinkResult& record : aRecords) {
    writer.Open("result");
    WriteResult(writer, record, aSettings, aLibVirtualID);
    writer.Close();
  }
  writer.Close();
  // Mostly ASCII, which is its own ISO-8859-1 form: then the text is the body as it stands.
  if (platform::AsciiRunEnd(text, 0) == text.size()) return text;
  return platform::Latin1WithReferences(text);
}

}  // namespace ov8
