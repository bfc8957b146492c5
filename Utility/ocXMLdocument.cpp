// The document: made, parsed (with the checks the parser leaves to us) and closed.
#include <fmt/format.h>

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "Utility/ocTextConv.h"
#include "Utility/ocXMLutils.h"
#include "platform/Error.h"

namespace ov8 {

namespace {

constexpr int kMaxDepth = 1000;

// Whether every "&" of a raw (undecoded) value starts a reference XML knows. The parser
// keeps an unknown entity as literal text; we refuse it as the error it is.
bool ReferencesAreKnown(const char* aRaw) {
  for (const char* p = aRaw; (p = std::strchr(p, '&')) != nullptr; ++p) {
    const char* end = std::strchr(p, ';');
    if (end == nullptr) return false;
    const std::string_view name(p + 1, static_cast<std::size_t>(end - p - 1));
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") {
      continue;
    }
    if (name.size() < 2 || name[0] != '#') return false;
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    // "&#0;" would put a NUL in the document, which no writer can put back.
    if (digits.find_first_not_of('0') == std::string_view::npos) return false;
    for (char c : digits) {
      if (!(std::isdigit(static_cast<unsigned char>(c)) ||
            (hex && std::isxdigit(static_cast<unsigned char>(c))))) {
        return false;
      }
    }
  }
  return true;
}

// What the parser lets through but a well-formed document may not have: an attribute named
// twice, an unknown entity, and (our own limit) nesting deeper than kMaxDepth, which would
// let a hostile document exhaust the stack of the recursive writers and copiers below.
// aRaw is the same text parsed without decoding references. Empty when all is well.
std::string StructureFault(const pugi::xml_document& aRaw) {
  std::string fault;
  struct Walker final : pugi::xml_tree_walker {
    std::string* Fault = nullptr;
    bool for_each(pugi::xml_node& aNode) override {
      if (depth() > kMaxDepth) {
        *Fault = fmt::format("elements nested deeper than {}", kMaxDepth);
        return false;
      }
      if (aNode.type() == pugi::node_pcdata && !ReferencesAreKnown(aNode.value())) {
        *Fault = "unknown entity reference";
        return false;
      }
      // The parser passes text beside the root element by, or keeps it as a node that
      // no writer can put back: refused, so that what is read is what is written.
      if (depth() == 0 && aNode.type() != pugi::node_element) {
        *Fault = "text outside the root element";
        return false;
      }
      for (pugi::xml_attribute attr : aNode.attributes()) {
        if (!ReferencesAreKnown(attr.value())) {
          *Fault = "unknown entity reference";
          return false;
        }
        for (pugi::xml_attribute other = attr.next_attribute(); other;
             other = other.next_attribute()) {
          if (std::strcmp(attr.name(), other.name()) == 0) {
            *Fault = fmt::format("attribute \"{}\" given twice", attr.name());
            return false;
          }
        }
      }
      return true;
    }
  } walker;
  walker.Fault = &fault;
  const_cast<pugi::xml_document&>(aRaw).traverse(walker);
  return fault;
}

}  // namespace

// ---- TXMLDocument ----

TXMLDocument::TXMLDocument() = default;

TXMLNode TXMLDocument::Root() const { return zDOM.document_element(); }

void TXMLDocument::SetActive(bool aActive) {
  if (!aActive) zDOM.reset();
  zActive = aActive;
}

void TXMLDocument::LoadFromText(const std::string& aText) {
  pugi::xml_document parsed;
  const pugi::xml_parse_result result =
      parsed.load_buffer(aText.data(), aText.size(), pugi::parse_default, pugi::encoding_auto);
  if (!result) {
    throw EOV8Error(
        fmt::format("XML parse error at offset {}: {}", result.offset, result.description()));
  }
  int roots = 0;
  for (pugi::xml_node child : parsed.children()) {
    if (child.type() == pugi::node_element) ++roots;
  }
  if (roots != 1) {
    throw EOV8Error(fmt::format("XML parse error: {} root elements, one expected", roots));
  }
  // A NUL would silently end the value it stands in.
  if (result.encoding == pugi::encoding_utf8 &&
      std::memchr(aText.data(), '\0', aText.size()) != nullptr) {
    throw EOV8Error("XML parse error: a NUL character");
  }
  // As a fragment, so that text beside the root element is kept for the check.
  pugi::xml_document raw;
  raw.load_buffer(aText.data(), aText.size(),
                  (pugi::parse_default | pugi::parse_fragment) & ~pugi::parse_escapes,
                  pugi::encoding_auto);
  const std::string fault = StructureFault(raw);
  if (!fault.empty()) throw EOV8Error("XML parse error: " + fault);
  zDOM.reset(parsed);
  zActive = true;
}

// ---- documents ----

std::unique_ptr<TXMLDocument> XMLNewDocument(const std::string& aRootName) {
  auto document = std::make_unique<TXMLDocument>();
  const std::string name = Trim(aRootName).empty() ? std::string("root") : aRootName;
  document->DOM().append_child(name.c_str());
  return document;
}

std::unique_ptr<TXMLDocument> XMLParseDocument(const std::string& aText) {
  auto document = std::make_unique<TXMLDocument>();
  document->LoadFromText(aText);
  return document;
}

void XMLCloseDocument(TXMLDocument& aDocument) { aDocument.SetActive(false); }

}  // namespace ov8
