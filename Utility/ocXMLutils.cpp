// Finding, writing and reading nodes, values and attributes, under the one lock, with the
// stamp of every write.
#include "Utility/ocXMLutils.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "Utility/ocDateTime.h"
#include "Utility/ocTextConv.h"
#include "platform/Error.h"
#include "platform/Text.h"

namespace ov8 {

namespace {

// Bytes a name may not hold, as a table: names are checked on every write.
constexpr std::array<bool, 256> kNotInName = [] {
  // Value-initialised, so every byte starts allowed. Only the two loops below mark bytes as
  // barred.
  std::array<bool, 256> table{};
  // Bars every control byte and the space, 0 through 32. Bytes 128 and above stay allowed, so
  // multi-byte UTF-8 names pass.
  for (int c = 0; c <= ' '; ++c) table[c] = true;
  for (unsigned char c : std::string_view("<>&\"'/=!?,;()[]{}*+$%#@\\^`|~\x7F")) table[c] = true;
  return table;
}();

// Rejects the empty name, a name whose first byte is a digit, '-' or '.', and any name holding a
// barred byte. For example, "2nd" fails on its first byte and "a b" fails on the blank.
bool IsValidName(std::string_view aName) {
  if (aName.empty()) return false;
  const char first = aName.front();
  if ((first >= '0' && first <= '9') || first == '-' || first == '.') return false;
  for (char c : aName) {
    // The cast to unsigned char keeps bytes above 127 from indexing the table with a negative
    // value.
    if (kNotInName[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// Throws before any lock is taken or stamp written, so a rejected write leaves the document
// untouched. aOperation only names the caller in the message.
void CheckWritable(TXMLNode aNode, const std::string& aName, const char* aOperation) {
  if (!aNode) throw EOV8Error(fmt::format("{}: no node to write \"{}\" to", aOperation, aName));
  if (!IsValidName(aName)) {
    throw EOV8Error(fmt::format("{}: \"{}\" is not a valid XML name", aOperation, aName));
  }
}

// Walks up from aNode through its parents, starting with aNode itself, so a node counts as inside
// itself.
bool IsInside(pugi::xml_node aNode, pugi::xml_node aAncestor) {
  for (pugi::xml_node n = aNode; n; n = n.parent()) {
    if (n == aAncestor) return true;
  }
  return false;
}

// Appends rather than replaces, so the target must be cleared first to end up as a true copy.
// Comments and processing instructions among the children are skipped.
void CopyContent(pugi::xml_node aSource, pugi::xml_node aTarget) {
  for (pugi::xml_attribute attr : aSource.attributes()) {
    aTarget.append_attribute(attr.name()).set_value(attr.value());
  }
  for (pugi::xml_node child : aSource.children()) {
    if (child.type() == pugi::node_element) {
      // The recursion goes as deep as the source tree.
      CopyContent(child, aTarget.append_child(child.name()));
    } else if (XMLIsText(child)) {
      aTarget.append_child(pugi::node_pcdata).set_value(child.value());
    }
  }
}

// "1" and "0" must match exactly, while the words ignore case. So "TRUE" gives true, but "yes" and
// " 1" give nullopt. Callers pass text that is already trimmed.
std::optional<bool> ParseXMLBoolean(const std::string& aText) {
  if (aText == "1" || SameText(aText, "true")) return true;
  if (aText == "0" || SameText(aText, "false")) return false;
  return std::nullopt;
}

// The name is checked before locking. The stamp is then written before the value, both under the
// exclusive lock.
void SetValueText(TXMLNode aNode, const std::string& aName, const std::string& aText) {
  CheckWritable(aNode, aName, "XMLSetValue");
  std::unique_lock lock(XMLLock());
  XMLStamp(aNode);
  // XMLEnsureNode cannot return none here, because aNode and aName were already checked.
  // XMLSetNodeTextValue drops whatever the child held before.
  XMLSetNodeTextValue(XMLEnsureNode(aNode, aName), aText);
}

void SetAttrText(TXMLNode aNode, const std::string& aName, const std::string& aText) {
  CheckWritable(aNode, aName, "XMLSetAttr");
  std::unique_lock lock(XMLLock());
  XMLStamp(aNode);
  // Attribute names are matched exactly, unlike XMLFindNode's case-blind element search, so "Id"
  // and "id" are two separate attributes.
  pugi::xml_attribute attr = aNode.attribute(aName.c_str());
  if (!attr) attr = aNode.append_attribute(aName.c_str());
  attr.set_value(aText.c_str());
}

// The trimmed text of the value, or nullopt when it is missing or empty.
std::optional<std::string> GetValueText(TXMLNode aNode, const std::string& aName) {
  // The text is copied out under the shared lock and trimmed only after the lock is released.
  std::string text;
  {
    std::shared_lock lock(XMLLock());
    if (!aNode) return std::nullopt;
    TXMLNode child = XMLFindNode(aNode, aName);
    if (!child) return std::nullopt;
    // XMLNodeTextValue throws when the child holds elements; the shared_lock still releases during
    // unwinding.
    text = XMLNodeTextValue(child);
  }
  // The emptiness check is made on the untrimmed text, so a text of blanks alone is not treated as
  // missing here.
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

// When the parse yields no value, aDefault is returned; otherwise the parsed value is cast to T.
// For example, ParseXMLBoolean on "yes" ends in aDefault.
template <typename T, typename Parse>
T Converted(const std::optional<std::string>& aText, T aDefault, Parse aParse) {
  if (!aText) return aDefault;
  const auto value = aParse(*aText);
  return value ? static_cast<T>(*value) : aDefault;
}

}  // namespace

// ---- nodes ----

TXMLNode XMLFindNode(TXMLNode aNode, const std::string& aName) {
  // Only element children count, in document order, so the first match wins when names repeat
  // ignoring case. A none aNode has no children, so the result is none.
  for (pugi::xml_node child : aNode.children()) {
    if (child.type() == pugi::node_element && SameText(child.name(), aName)) return child;
  }
  return TXMLNode();
}

TXMLNode XMLFindRootNode(const TXMLDocument& aDocument, const std::string& aName) {
  return XMLFindNode(aDocument.Root(), aName);
}

TXMLNode XMLEnsureNode(TXMLNode aNode, const std::string& aName) {
  // A name that is already present reuses the existing child, so no second child of that name is
  // appended.
  if (!aNode || !IsValidName(aName)) return TXMLNode();
  TXMLNode found = XMLFindNode(aNode, aName);
  return found ? found : aNode.append_child(aName.c_str());
}

std::string XMLNodeTextValue(TXMLNode aNode) {
  std::string text;
  // Joins every text and CDATA child. A comment or element among the children throws, and no
  // children at all gives "".
  for (pugi::xml_node child : aNode.children()) {
    if (!XMLIsText(child)) {
      throw EOV8Error(
          fmt::format("Element \"{}\" does not contain a single text node", aNode.name()));
    }
    text += child.value();
  }
  return text;
}

void XMLSetNodeTextValue(TXMLNode aNode, const std::string& aText) {
  // Because the children are removed first, the empty text leaves no child at all, which
  // XMLNodeTextValue reads back as "".
  aNode.remove_children();
  if (!aText.empty()) aNode.append_child(pugi::node_pcdata).set_value(aText.c_str());
}

void XMLClearNode(TXMLNode aNode) {
  // Operations on a null pugi node do nothing, so passing none is harmless.
  aNode.remove_attributes();
  aNode.remove_children();
}

void XMLCopyNode(TXMLNode aSource, TXMLNode aTarget) {
  // Copying a node onto itself would only clear it, so that case returns early.
  if (!aSource || !aTarget || aSource == aTarget) return;
  if (IsInside(aTarget, aSource) || IsInside(aSource, aTarget)) {
    // Clearing or filling the target would change the source while it is read: copy a
    // snapshot instead.
    pugi::xml_document snapshot;
    // The snapshot document owns a detached copy of the source and is freed when this scope ends.
    CopyContent(aSource, snapshot.append_child(aSource.name()));
    XMLClearNode(aTarget);
    // Same order as the plain path below: clear the target first, then fill it.
    CopyContent(snapshot.document_element(), aTarget);
    return;
  }
  XMLClearNode(aTarget);
  // Clearing first keeps the old target's attributes and children from surviving next to the
  // copied ones.
  CopyContent(aSource, aTarget);
}

// ---- values and attributes ----

void XMLSetValue(TXMLNode aNode, const std::string& aName, const std::string& aValue) {
  SetValueText(aNode, aName, aValue);
}
void XMLSetValue(TXMLNode aNode, const std::string& aName, const char* aValue) {
  // A null pointer is written as the empty text, which leaves the element with no children.
  SetValueText(aNode, aName, aValue ? aValue : "");
}
void XMLSetValue(TXMLNode aNode, const std::string& aName, std::int32_t aValue) {
  // std::to_string gives plain decimal, with a leading '-' for negatives.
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
  // A null default becomes "".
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
  // Text attribute values are trimmed on the way in, while XMLSetValue stores text as given. Both
  // getters trim on the way out.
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
  // A function-local static, built once on first use with thread-safe initialisation, and shared
  // by every document in the process.
  static platform::SharedMutex lock;
  return lock;
}

void XMLStamp(TXMLNode aNode) {
  // The first element child of the document node is the root element, whichever node of the tree
  // aNode is.
  TXMLNode root = aNode.root().find_child(
      [](pugi::xml_node aChild) { return aChild.type() == pugi::node_element; });
  // A node outside any document, or a document without an element, gets no stamp and raises no
  // error.
  if (!root) return;
  pugi::xml_attribute attr = root.attribute("changed");
  // An existing attribute is overwritten in place and keeps its position among the root's
  // attributes.
  if (!attr) attr = root.append_attribute("changed");
  // XMLStampSeconds floors to whole seconds before adding the epoch offset. For example, 1500 ms
  // gives 1 second and -1500 ms gives -2 seconds.
  attr.set_value(std::to_string(XMLStampSeconds(LocalNowUnixMs())).c_str());
}

}  // namespace ov8
