// The XML utilities: a document they accept is written back as it was read, and what they
// write is XML 1.0; a value or attribute set through them reads back the same.
#include <cstdint>
#include <string>

#include "Utility/ocXMLutils.h"
#include "platform/Error.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace ov8;
using fuzz::Require;

namespace {

// A text as the writer keeps it: up to a NUL, and (unless kept as references) without the
// control characters XML has not.
std::string Kept(const std::string& aText, bool aControls) {
  std::string out;
  for (char c : aText) {
    const auto u = static_cast<unsigned char>(c);
    if (u == 0) break;
    if (!aControls && u < 0x20 && u != '\t' && u != '\n' && u != '\r') continue;
    out += c;
  }
  return out;
}

void ParsedRoundTrip(const std::string& aText) {
  std::unique_ptr<TXMLDocument> first;
  try {
    first = XMLParseDocument(aText);
  } catch (const EOV8Error&) {
    return;  // refused on reading: nothing to keep
  }
  const std::string kept = XMLDocumentText(*first, true);
  std::unique_ptr<TXMLDocument> second;
  try {
    second = XMLParseDocument(kept);
  } catch (const EOV8Error& e) {
    Require(false, "what was written reads back", std::string(e.what()) + "\n" + kept);
  }
  Require(XMLDocumentText(*second, true) == kept, "written again it is the same text", kept);
  const std::string strict = XMLDocumentText(*first);
  // The writer keeps the bytes of the text it read; only what it adds is checked when the
  // text was no UTF-8 to begin with.
  if (fuzz::IsUtf8(strict)) {
    std::string why;
    bool noncharacter = strict.find("\xEF\xBF\xBE") != std::string::npos ||
                        strict.find("\xEF\xBF\xBF") != std::string::npos;
    if (!noncharacter) {
      Require(fuzz::IsStrictXml(strict, &why), "the plain form is XML 1.0", why + "\n" + strict);
    }
  }
}

void ValueRoundTrip(const std::string& aName, const std::string& aValue) {
  auto document = XMLNewDocument("root");
  try {
    XMLSetValue(document->Root(), aName, aValue);
    XMLSetAttr(document->Root(), aName, aValue);
  } catch (const EOV8Error&) {
    return;  // not a name the utilities write
  }
  for (bool controls : {false, true}) {
    const std::string text = XMLDocumentText(*document, controls);
    std::unique_ptr<TXMLDocument> back;
    try {
      back = XMLParseDocument(text);
    } catch (const EOV8Error& e) {
      Require(false, "a written value reads back", std::string(e.what()) + "\n" + text);
    }
    const TXMLNode node = XMLFindRootNode(*back, aName);
    Require(XMLNodeTextValue(node) == Kept(aValue, controls), "the value reads back", text);
    const std::string attr = back->Root().attribute(aName.c_str()).value();
    // Attributes are trimmed as they are set.
    Require(attr == Kept(document->Root().attribute(aName.c_str()).value(), controls),
            "the attribute reads back", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string all(reinterpret_cast<const char*>(aData), aSize);
  ParsedRoundTrip(all);
  const auto parts = fuzz::SplitInput(aData, aSize, 2, '\n');
  ValueRoundTrip(parts[0], parts[1]);
  return 0;
}
