#pragma once

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Utility/ocDateTime.h"
#include "platform/SharedMutex.h"

namespace ov8 {

// A node of a document: an element, or none (an empty handle). Every function below that
// reads a node accepts none and then gives the default.
using TXMLNode = pugi::xml_node;

// Whether aNode is text, plain or CDATA.
inline bool XMLIsText(TXMLNode aNode) {
  return aNode.type() == pugi::node_pcdata || aNode.type() == pugi::node_cdata;
}

// One XML document with one root element. Its text (XMLDocumentText) is indented
// automatically: each element on a line of its own, two blanks per level below the root,
// CR LF after every line. Not thread-safe by itself: a document shared between threads is
// only changed through XMLSetValue and XMLSetAttr, which take XMLLock.
class TXMLDocument final {
 public:
  TXMLDocument();
  TXMLDocument(const TXMLDocument&) = delete;
  TXMLDocument& operator=(const TXMLDocument&) = delete;

  // The root element; none once the document is closed.
  TXMLNode Root() const;
  // The underlying DOM, for walking children and for what the utilities do not cover.
  pugi::xml_document& DOM() { return zDOM; }
  const pugi::xml_document& DOM() const { return zDOM; }

  bool Active() const { return zActive; }
  void SetActive(bool aActive);

  // Replaces the whole content by the document parsed from aText (white space between elements
  // dropped) and activates the document. Raises EOV8Error with the parser's reason when the
  // text is not well-formed XML with exactly one root element, holds text outside that
  // element or a NUL, or nests deeper than 1000 levels; the document is then left as it was.
  // Control characters XML does not allow are read, raw or as references ("&#30;"): the
  // library server's lists arrive joined by them.
  void LoadFromText(const std::string& aText);

 private:
  pugi::xml_document zDOM;
  bool zActive = true;
};

// A new document with one root element named aRootName; an empty or blank name gives "root".
std::unique_ptr<TXMLDocument> XMLNewDocument(const std::string& aRootName);
// A document parsed from aText (see TXMLDocument::LoadFromText); raises EOV8Error when the
// text is not well-formed.
std::unique_ptr<TXMLDocument> XMLParseDocument(const std::string& aText);
// Deactivates the document: its content is dropped, and nodes taken from it must no longer
// be used.
void XMLCloseDocument(TXMLDocument& aDocument);

// The document's text: no XML declaration, each element on a line of its own indented by two
// blanks per level below the root, an element holding only text written on one line, CR LF
// after every line (the last included). Text and attribute values are escaped; characters
// that XML 1.0 cannot hold (control characters other than tab, LF and CR) are left out.
// An inactive document gives the empty text. With aControlsAsReferences those control
// characters are written as references instead ("&#30;"): not XML 1.0, but our own parser
// reads them back, so documents that only this system reads keep them.
std::string XMLDocumentText(const TXMLDocument& aDocument, bool aControlsAsReferences = false);

// The first child element of aNode whose name equals aName ignoring the case of A to Z; none
// when aNode is none or has no such child.
TXMLNode XMLFindNode(TXMLNode aNode, const std::string& aName);
// XMLFindNode on the document's root element.
TXMLNode XMLFindRootNode(const TXMLDocument& aDocument, const std::string& aName);
// XMLFindNode, or else a new child element aName appended at the end. None when aNode is none
// or aName is not a valid XML name (empty, holding blanks or markup characters).
TXMLNode XMLEnsureNode(TXMLNode aNode, const std::string& aName);

// Writes the child element aName of aNode (created when missing) with the value's text form:
// text unchanged, integers in decimal, Booleans "1" / "0", floating point in general notation
// with up to 15 digits and ".". Stamps the root's "changed" attribute first. Holds XMLLock
// exclusively. Raises EOV8Error, changing nothing, when aNode is none or aName is not a valid
// XML name.
void XMLSetValue(TXMLNode aNode, const std::string& aName, const std::string& aValue);
void XMLSetValue(TXMLNode aNode, const std::string& aName, const char* aValue);
void XMLSetValue(TXMLNode aNode, const std::string& aName, std::int32_t aValue);
void XMLSetValue(TXMLNode aNode, const std::string& aName, std::int64_t aValue);
void XMLSetValue(TXMLNode aNode, const std::string& aName, bool aValue);
void XMLSetValue(TXMLNode aNode, const std::string& aName, double aValue);

// The trimmed text of the child element aName, converted; aDefault when aNode is none, the
// child is missing, its text is empty or does not convert. Integers: decimal. Booleans: "1" or
// "true" and "0" or "false", any case. Floating point: "." or ",". Holds XMLLock shared.
// Raises EOV8Error "Element "<name>" does not contain a single text node" when the child
// holds elements.
std::string XMLGetValue(TXMLNode aNode, const std::string& aName, const std::string& aDefault);
std::string XMLGetValue(TXMLNode aNode, const std::string& aName, const char* aDefault);
std::int32_t XMLGetValue(TXMLNode aNode, const std::string& aName, std::int32_t aDefault);
std::int64_t XMLGetValue(TXMLNode aNode, const std::string& aName, std::int64_t aDefault);
bool XMLGetValue(TXMLNode aNode, const std::string& aName, bool aDefault);
double XMLGetValue(TXMLNode aNode, const std::string& aName, double aDefault);

// Sets aNode's own attribute aName to the value's text form (a text value trimmed first).
// Stamps the root first. Holds XMLLock exclusively. Raises EOV8Error, changing nothing, when
// aNode is none or aName is not a valid XML name.
void XMLSetAttr(TXMLNode aNode, const std::string& aName, const std::string& aValue);
void XMLSetAttr(TXMLNode aNode, const std::string& aName, const char* aValue);
void XMLSetAttr(TXMLNode aNode, const std::string& aName, std::int32_t aValue);
void XMLSetAttr(TXMLNode aNode, const std::string& aName, std::int64_t aValue);
void XMLSetAttr(TXMLNode aNode, const std::string& aName, bool aValue);
void XMLSetAttr(TXMLNode aNode, const std::string& aName, double aValue);

// aNode's attribute aName (names compared exactly), trimmed and converted as XMLGetValue does;
// aDefault when aNode is none, the attribute is missing, empty or does not convert. Holds
// XMLLock shared.
std::string XMLGetAttr(TXMLNode aNode, const std::string& aName, const std::string& aDefault);
std::string XMLGetAttr(TXMLNode aNode, const std::string& aName, const char* aDefault);
std::int32_t XMLGetAttr(TXMLNode aNode, const std::string& aName, std::int32_t aDefault);
std::int64_t XMLGetAttr(TXMLNode aNode, const std::string& aName, std::int64_t aDefault);
bool XMLGetAttr(TXMLNode aNode, const std::string& aName, bool aDefault);
double XMLGetAttr(TXMLNode aNode, const std::string& aName, double aDefault);

// Removes all attributes of aNode, then all its child nodes. Nothing when aNode is none.
void XMLClearNode(TXMLNode aNode);

// Makes aTarget a copy of aSource: clears aTarget, copies aSource's attributes in order, then
// for each child in order appends an element of the same name copied recursively (attributes
// and text included); text children are copied as text, comments and instructions are left
// out. Safe when one node lies inside the other. Nothing when either node is none.
void XMLCopyNode(TXMLNode aSource, TXMLNode aTarget);

// Whether a text, up to a NUL, is white space and control characters XML 1.0 has not, with
// some white space: written raw it would read back as no text, so the writers reference it.
bool XMLBlankText(std::string_view aText);

// The text of an element that holds only text ("" when it is empty). Raises EOV8Error
// "Element "<name>" does not contain a single text node" when it holds elements.
std::string XMLNodeTextValue(TXMLNode aNode);
// Replaces the children of aNode by one text node (none for the empty text). No stamp, no lock.
void XMLSetNodeTextValue(TXMLNode aNode, const std::string& aText);

// The one process-wide lock of the utilities: XMLGetValue and XMLGetAttr hold it shared,
// XMLSetValue and XMLSetAttr exclusively, each for its own call only.
platform::SharedMutex& XMLLock();

// The "changed" stamp: whole seconds since 30 December 1899 00:00 of the given local wall time
// (milliseconds since 1970-01-01 local time), the fraction cut off.
inline std::int64_t XMLStampSeconds(std::int64_t aLocalUnixMs) {
  std::int64_t seconds = aLocalUnixMs / 1000;
  if (aLocalUnixMs % 1000 < 0) --seconds;
  return seconds + static_cast<std::int64_t>(kUnixEpochDateTime) * 86400;
}
// Sets the attribute "changed" of the root element of aNode's document to XMLStampSeconds of
// the current local time. Takes no lock.
void XMLStamp(TXMLNode aNode);

}  // namespace ov8
