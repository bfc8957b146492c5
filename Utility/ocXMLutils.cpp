#include "Utility/ocXMLutils.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "Utility/ocDateTime.h"
#include "Utility/ocTextConv.h"
#include "platform/Error.h"
#include "platform/Text.h"

namespace ov8 {

namespace {

constexpr int kMaxDepth = 1000;

bool IsTextNode(pugi::xml_node aNode) {
  return aNode.type() == pugi::node_pcdata || aNode.type() == pugi::node_cdata;
}

bool HoldsText(pugi::xml_node aNode) {
  for (pugi::xml_node child : aNode.children()) {
    if (IsTextNode(child)) return true;
  }
  return false;
}

// Bytes a name may not hold, as a table: names are checked on every write.
constexpr std::array<bool, 256> kNotInName = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c <= ' '; ++c) table[c] = true;
  for (unsigned char c : std::string_view("<>&\"'/=!?,;()[]{}*+$%#@\\^`|~\x7F")) table[c] = true;
  return table;
}();

bool IsValidName(std::string_view aName) {
  if (aName.empty()) return false;
  const char first = aName.front();
  if ((first >= '0' && first <= '9') || first == '-' || first == '.') return false;
  for (char c : aName) {
    if (kNotInName[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

void CheckWritable(TXMLNode aNode, const std::string& aName, const char* aOperation) {
  if (!aNode) throw EOV8Error(fmt::format("{}: no node to write \"{}\" to", aOperation, aName));
  if (!IsValidName(aName)) {
    throw EOV8Error(fmt::format("{}: \"{}\" is not a valid XML name", aOperation, aName));
  }
}

// Characters XML 1.0 cannot carry at all, even as references.
bool IsForbiddenControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// aControls: write the characters XML 1.0 cannot carry as references ("&#30;"), which our own
// parser reads back, instead of leaving them out.
void AppendEscaped(std::string& aOut, std::string_view text, bool aAttribute, bool aControls) {
  // A text of white space alone (less what is left out) reads back as no text at all, as
  // white space between tags does: written as references, it reads back as itself.
  if (!aAttribute && XMLBlankText(text)) {
    {
      for (char c : text.substr(0, text.find('\0'))) {
        if (aControls || !IsForbiddenControl(static_cast<unsigned char>(c))) {
          aOut += "&#" + std::to_string(static_cast<int>(c)) + ';';
        }
      }
      return;
    }
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t end = platform::MarkupPlainRunEnd(text, i);
    aOut.append(text.substr(i, end - i));
    i = end;
    if (i == text.size()) break;
    const char c = text[i];
    // A text ends at NUL, as the tree keeps it (its own texts never hold one).
    if (c == '\0') return;
    if (const std::string_view escaped = platform::MarkupEscape(c, aAttribute); !escaped.empty()) {
      aOut += escaped;
    } else if (!IsForbiddenControl(static_cast<unsigned char>(c))) {
      aOut += c;
    } else if (aControls) {
      aOut += fmt::format("&#{};", static_cast<int>(c));
    }
  }
}

void AppendStartTag(std::string& aOut, pugi::xml_node aNode, bool aControls) {
  aOut += '<';
  aOut += aNode.name();
  for (pugi::xml_attribute attr : aNode.attributes()) {
    aOut += ' ';
    aOut += attr.name();
    aOut += "=\"";
    AppendEscaped(aOut, attr.value(), true, aControls);
    aOut += '"';
  }
}

// Writes a node without any line breaks of its own: the content of an element holding text.
void AppendInline(std::string& aOut, pugi::xml_node aNode, bool aControls) {
  switch (aNode.type()) {
    case pugi::node_element:
      AppendStartTag(aOut, aNode, aControls);
      if (!aNode.first_child()) {
        aOut += "/>";
        return;
      }
      aOut += '>';
      for (pugi::xml_node child = aNode.first_child(); child;) {
        if (!IsTextNode(child) || !IsTextNode(child.next_sibling())) {
          AppendInline(aOut, child, aControls);
          child = child.next_sibling();
          continue;
        }
        // Texts side by side (something the reader leaves out stood between them) read back
        // as one: written as one, so that white space at their seam is judged as it will be read.
        std::string joined;
        for (; IsTextNode(child); child = child.next_sibling()) joined += child.value();
        AppendEscaped(aOut, joined, false, aControls);
      }
      aOut += "</";
      aOut += aNode.name();
      aOut += '>';
      return;
    case pugi::node_pcdata:
    case pugi::node_cdata:
      AppendEscaped(aOut, aNode.value(), false, aControls);
      return;
    case pugi::node_comment:
      aOut += "<!--";
      aOut += aNode.value();
      aOut += "-->";
      return;
    case pugi::node_pi:
      aOut += "<?";
      aOut += aNode.name();
      if (*aNode.value() != '\0') {
        aOut += ' ';
        aOut += aNode.value();
      }
      aOut += "?>";
      return;
    default:
      return;  // declarations and document types are not written
  }
}

void AppendIndented(std::string& aOut, pugi::xml_node aNode, int aLevel, bool aControls) {
  if (aNode.type() != pugi::node_element) {
    if (aNode.type() == pugi::node_declaration || aNode.type() == pugi::node_doctype) return;
    aOut.append(2 * aLevel, ' ');
    AppendInline(aOut, aNode, aControls);
    aOut += "\r\n";
    return;
  }
  aOut.append(2 * aLevel, ' ');
  if (!aNode.first_child() || HoldsText(aNode)) {
    AppendInline(aOut, aNode, aControls);
    aOut += "\r\n";
    return;
  }
  AppendStartTag(aOut, aNode, aControls);
  aOut += ">\r\n";
  for (pugi::xml_node child : aNode.children()) AppendIndented(aOut, child, aLevel + 1, aControls);
  aOut.append(2 * aLevel, ' ');
  aOut += "</";
  aOut += aNode.name();
  aOut += ">\r\n";
}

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
    if (digits.empty()) return false;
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

bool IsInside(pugi::xml_node aNode, pugi::xml_node aAncestor) {
  for (pugi::xml_node n = aNode; n; n = n.parent()) {
    if (n == aAncestor) return true;
  }
  return false;
}

void CopyContent(pugi::xml_node aSource, pugi::xml_node aTarget) {
  for (pugi::xml_attribute attr : aSource.attributes()) {
    aTarget.append_attribute(attr.name()).set_value(attr.value());
  }
  for (pugi::xml_node child : aSource.children()) {
    if (child.type() == pugi::node_element) {
      CopyContent(child, aTarget.append_child(child.name()));
    } else if (IsTextNode(child)) {
      aTarget.append_child(pugi::node_pcdata).set_value(child.value());
    }
  }
}

std::optional<bool> ParseXMLBoolean(const std::string& aText) {
  if (aText == "1" || SameText(aText, "true")) return true;
  if (aText == "0" || SameText(aText, "false")) return false;
  return std::nullopt;
}

void SetValueText(TXMLNode aNode, const std::string& aName, const std::string& aText) {
  CheckWritable(aNode, aName, "XMLSetValue");
  std::unique_lock lock(XMLLock());
  XMLStamp(aNode);
  XMLSetNodeTextValue(XMLEnsureNode(aNode, aName), aText);
}

void SetAttrText(TXMLNode aNode, const std::string& aName, const std::string& aText) {
  CheckWritable(aNode, aName, "XMLSetAttr");
  std::unique_lock lock(XMLLock());
  XMLStamp(aNode);
  pugi::xml_attribute attr = aNode.attribute(aName.c_str());
  if (!attr) attr = aNode.append_attribute(aName.c_str());
  attr.set_value(aText.c_str());
}

// The trimmed text of the value, or nullopt when it is missing or empty.
std::optional<std::string> GetValueText(TXMLNode aNode, const std::string& aName) {
  std::string text;
  {
    std::shared_lock lock(XMLLock());
    if (!aNode) return std::nullopt;
    TXMLNode child = XMLFindNode(aNode, aName);
    if (!child) return std::nullopt;
    text = XMLNodeTextValue(child);
  }
  if (text.empty()) return std::nullopt;
  return Trim(text);
}

std::optional<std::string> GetAttrText(TXMLNode aNode, const std::string& aName) {
  std::string text;
  {
    std::shared_lock lock(XMLLock());
    if (!aNode) return std::nullopt;
    pugi::xml_attribute attr = aNode.attribute(aName.c_str());
    if (!attr) return std::nullopt;
    text = attr.value();
  }
  if (text.empty()) return std::nullopt;
  return Trim(text);
}

template <typename T, typename Parse>
T Converted(const std::optional<std::string>& aText, T aDefault, Parse aParse) {
  if (!aText) return aDefault;
  const auto value = aParse(*aText);
  return value ? static_cast<T>(*value) : aDefault;
}

}  // namespace

bool XMLBlankText(std::string_view aText) {
  bool blank = false;
  for (char c : aText.substr(0, aText.find('\0'))) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = true;
    } else if (!IsForbiddenControl(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return blank;
}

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

std::string XMLDocumentText(const TXMLDocument& aDocument, bool aControlsAsReferences) {
  std::string out;
  if (!aDocument.Active()) return out;
  for (pugi::xml_node child : aDocument.DOM().children()) {
    AppendIndented(out, child, 0, aControlsAsReferences);
  }
  return out;
}

std::string XMLNodeText(TXMLNode aNode) {
  std::string out;
  if (aNode) AppendIndented(out, aNode, 0, false);
  return out;
}

// ---- nodes ----

TXMLNode XMLFindNode(TXMLNode aNode, const std::string& aName) {
  for (pugi::xml_node child : aNode.children()) {
    if (child.type() == pugi::node_element && SameText(child.name(), aName)) return child;
  }
  return TXMLNode();
}

TXMLNode XMLFindRootNode(const TXMLDocument& aDocument, const std::string& aName) {
  return XMLFindNode(aDocument.Root(), aName);
}

TXMLNode XMLEnsureNode(TXMLNode aNode, const std::string& aName) {
  if (!aNode || !IsValidName(aName)) return TXMLNode();
  TXMLNode found = XMLFindNode(aNode, aName);
  return found ? found : aNode.append_child(aName.c_str());
}

std::string XMLNodeTextValue(TXMLNode aNode) {
  std::string text;
  for (pugi::xml_node child : aNode.children()) {
    if (!IsTextNode(child)) {
      throw EOV8Error(
          fmt::format("Element \"{}\" does not contain a single text node", aNode.name()));
    }
    text += child.value();
  }
  return text;
}

void XMLSetNodeTextValue(TXMLNode aNode, const std::string& aText) {
  aNode.remove_children();
  if (!aText.empty()) aNode.append_child(pugi::node_pcdata).set_value(aText.c_str());
}

void XMLClearNode(TXMLNode aNode) {
  aNode.remove_attributes();
  aNode.remove_children();
}

void XMLCopyNode(TXMLNode aSource, TXMLNode aTarget) {
  if (!aSource || !aTarget || aSource == aTarget) return;
  if (IsInside(aTarget, aSource) || IsInside(aSource, aTarget)) {
    // Clearing or filling the target would change the source while it is read: copy a
    // snapshot instead.
    pugi::xml_document snapshot;
    CopyContent(aSource, snapshot.append_child(aSource.name()));
    XMLClearNode(aTarget);
    CopyContent(snapshot.document_element(), aTarget);
    return;
  }
  XMLClearNode(aTarget);
  CopyContent(aSource, aTarget);
}

// ---- values and attributes ----

void XMLSetValue(TXMLNode aNode, const std::string& aName, const std::string& aValue) {
  SetValueText(aNode, aName, aValue);
}
void XMLSetValue(TXMLNode aNode, const std::string& aName, const char* aValue) {
  SetValueText(aNode, aName, aValue ? aValue : "");
}
void XMLSetValue(TXMLNode aNode, const std::string& aName, std::int32_t aValue) {
  SetValueText(aNode, aName, std::to_string(aValue));
}
void XMLSetValue(TXMLNode aNode, const std::string& aName, std::int64_t aValue) {
  SetValueText(aNode, aName, std::to_string(aValue));
}
void XMLSetValue(TXMLNode aNode, const std::string& aName, bool aValue) {
  SetValueText(aNode, aName, BoolText(aValue));
}
void XMLSetValue(TXMLNode aNode, const std::string& aName, double aValue) {
  SetValueText(aNode, aName, FloatToText(aValue));
}

std::string XMLGetValue(TXMLNode aNode, const std::string& aName, const std::string& aDefault) {
  return GetValueText(aNode, aName).value_or(aDefault);
}
std::string XMLGetValue(TXMLNode aNode, const std::string& aName, const char* aDefault) {
  return XMLGetValue(aNode, aName, std::string(aDefault ? aDefault : ""));
}
std::int32_t XMLGetValue(TXMLNode aNode, const std::string& aName, std::int32_t aDefault) {
  return Converted(GetValueText(aNode, aName), aDefault, ParseDecimal32);
}
std::int64_t XMLGetValue(TXMLNode aNode, const std::string& aName, std::int64_t aDefault) {
  return Converted(GetValueText(aNode, aName), aDefault, ParseDecimal64);
}
bool XMLGetValue(TXMLNode aNode, const std::string& aName, bool aDefault) {
  return Converted(GetValueText(aNode, aName), aDefault, ParseXMLBoolean);
}
double XMLGetValue(TXMLNode aNode, const std::string& aName, double aDefault) {
  return Converted(GetValueText(aNode, aName), aDefault, ParseFloat);
}

void XMLSetAttr(TXMLNode aNode, const std::string& aName, const std::string& aValue) {
  SetAttrText(aNode, aName, Trim(aValue));
}
void XMLSetAttr(TXMLNode aNode, const std::string& aName, const char* aValue) {
  SetAttrText(aNode, aName, Trim(aValue ? aValue : ""));
}
void XMLSetAttr(TXMLNode aNode, const std::string& aName, std::int32_t aValue) {
  SetAttrText(aNode, aName, std::to_string(aValue));
}
void XMLSetAttr(TXMLNode aNode, const std::string& aName, std::int64_t aValue) {
  SetAttrText(aNode, aName, std::to_string(aValue));
}
void XMLSetAttr(TXMLNode aNode, const std::string& aName, bool aValue) {
  SetAttrText(aNode, aName, BoolText(aValue));
}
void XMLSetAttr(TXMLNode aNode, const std::string& aName, double aValue) {
  SetAttrText(aNode, aName, FloatToText(aValue));
}

std::string XMLGetAttr(TXMLNode aNode, const std::string& aName, const std::string& aDefault) {
  return GetAttrText(aNode, aName).value_or(aDefault);
}
std::string XMLGetAttr(TXMLNode aNode, const std::string& aName, const char* aDefault) {
  return XMLGetAttr(aNode, aName, std::string(aDefault ? aDefault : ""));
}
std::int32_t XMLGetAttr(TXMLNode aNode, const std::string& aName, std::int32_t aDefault) {
  return Converted(GetAttrText(aNode, aName), aDefault, ParseDecimal32);
}
std::int64_t XMLGetAttr(TXMLNode aNode, const std::string& aName, std::int64_t aDefault) {
  return Converted(GetAttrText(aNode, aName), aDefault, ParseDecimal64);
}
bool XMLGetAttr(TXMLNode aNode, const std::string& aName, bool aDefault) {
  return Converted(GetAttrText(aNode, aName), aDefault, ParseXMLBoolean);
}
double XMLGetAttr(TXMLNode aNode, const std::string& aName, double aDefault) {
  return Converted(GetAttrText(aNode, aName), aDefault, ParseFloat);
}

// ---- lock and stamp ----

platform::SharedMutex& XMLLock() {
  static platform::SharedMutex lock;
  return lock;
}


void XMLStamp(TXMLNode aNode) {
  TXMLNode root = aNode.root().find_child(
      [](pugi::xml_node aChild) { return aChild.type() == pugi::node_element; });
  if (!root) return;
  pugi::xml_attribute attr = root.attribute("changed");
  if (!attr) attr = root.append_attribute("changed");
  attr.set_value(std::to_string(XMLStampSeconds(LocalNowUnixMs())).c_str());
}

}  // namespace ov8
