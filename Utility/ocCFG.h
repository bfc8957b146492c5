#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Utility/ocDateTime.h"
#include "Utility/ocXMLutils.h"
#include "platform/FileSystem.h"

namespace ov8 {

// A configuration document: one XML document addressed by key paths such as "Server/Ports"
// (element Server, its child Ports; blanks around each piece ignored; missing elements are
// created on the way; the empty key is the root). Values are child elements of the key's
// element, attributes are attributes of it. Typed values are stored as text: integers in
// decimal, Booleans "1" / "0", floating point numbers and date-times (a TDateTime is a double,
// so the floating-point overloads serve both) in general notation with ".", lists of texts
// joined by the character with code 30 (see JoinQuotedList).
//
// Every change, creation, loading and setting XML stamps the root's "changed" attribute with
// the current local date-time number. The document itself is not thread-safe; the value and
// attribute operations take XMLLock as the XML utilities do.
class TCFG final {
 public:
  // A document with root "root"; AutoSave false, ForceDefault true. Files are read and written
  // through aFileSystem, which outlives the document.
  explicit TCFG(platform::FileSystem& aFileSystem);
  TCFG(const TCFG&) = delete;
  TCFG& operator=(const TCFG&) = delete;
  ~TCFG();

  // The document's text (the layout of XMLDocumentText).
  std::string XML() const;
  // Replaces the document by the one parsed from aText, then stamps. Raises EOV8Error, leaving
  // the document as it was, when the text is not well-formed.
  void SetXML(const std::string& aText);

  // When true, a GetValue that falls back to its default also writes it into the document.
  bool AutoSave() const { return zAutoSave; }
  void SetAutoSave(bool aAutoSave) { zAutoSave = aAutoSave; }
  // Kept for callers that set it; nothing reads it.
  bool ForceDefault() const { return zForce; }
  void SetForceDefault(bool aForce) { zForce = aForce; }
  // The file of the last LoadFromCFG or SaveAs.
  const std::string& FileName() const { return zFileName; }
  // The root's "changed" attribute as a 32-bit integer: 0 for both stamp forms, which do not
  // fit one.
  std::int32_t Changed() const;

  TXMLDocument& Document() { return *zXML; }
  TXMLNode Root() const { return zXML->Root(); }

  // Clears the root; if the file exists, the document becomes the one read from it (its root
  // replacing "root"). Sets FileName and stamps. Raises EOV8Error, changing nothing, when the
  // file cannot be read or is not well-formed XML.
  void LoadFromCFG(const std::string& aCFGname);
  // Writes the document to FileName, replacing the file whole. Raises EOV8Error when it cannot
  // be written or no file name is set.
  void Save();
  void SaveAs(const std::string& aCFGname);

  // The element the key path names, created as needed; none when a piece is not a valid
  // element name (an empty piece, for example). Reads on none give defaults; writes raise.
  TXMLNode KeyNode(const std::string& aKey);

  // Writes aValue when the value is missing or blank and aValue is not empty.
  void EnsureValue(const std::string& aKey, const std::string& aName, const std::string& aValue);
  void EnsureValue(const std::string& aKey, const std::string& aName, const char* aValue);
  void EnsureValue(const std::string& aKey, const std::string& aName, std::int32_t aValue);
  void EnsureValue(const std::string& aKey, const std::string& aName, double aValue);
  void EnsureValue(const std::string& aKey, const std::string& aName, bool aValue);
  void EnsureValue(const std::string& aKey, const std::string& aName,
                   const std::vector<std::string>& aValue);

  // The value's text, trimmed; aDefault when that is empty (written when AutoSave is on).
  // Integers (decimal, or hexadecimal after "$" or "0x") and floating point fall back to aDefault
  // when the text does not convert; a Boolean is true iff the text is "1".
  std::string GetValue(const std::string& aKey, const std::string& aName,
                       const std::string& aDefault);
  std::string GetValue(const std::string& aKey, const std::string& aName, const char* aDefault);
  std::int32_t GetValue(const std::string& aKey, const std::string& aName, std::int32_t aDefault);
  double GetValue(const std::string& aKey, const std::string& aName, double aDefault);
  bool GetValue(const std::string& aKey, const std::string& aName, bool aDefault);
  // Fills aSL with the items of the value (emptied first).
  void GetList(const std::string& aKey, const std::string& aName, std::vector<std::string>& aSL);

  void SetValue(const std::string& aKey, const std::string& aName, const std::string& aValue);
  void SetValue(const std::string& aKey, const std::string& aName, const char* aValue);
  void SetValue(const std::string& aKey, const std::string& aName, std::int32_t aValue);
  void SetValue(const std::string& aKey, const std::string& aName, double aValue);
  void SetValue(const std::string& aKey, const std::string& aName, bool aValue);
  void SetValue(const std::string& aKey, const std::string& aName,
                const std::vector<std::string>& aValue);

  // Writes the attribute (trimmed) when the element has no such attribute.
  void EnsureAttr(const std::string& aKey, const std::string& aName, const std::string& aValue);
  void EnsureAttr(const std::string& aKey, const std::string& aName, const char* aValue);
  void EnsureAttr(const std::string& aKey, const std::string& aName, std::int32_t aValue);
  void EnsureAttr(const std::string& aKey, const std::string& aName, double aValue);
  void EnsureAttr(const std::string& aKey, const std::string& aName, bool aValue);
  void EnsureAttr(const std::string& aKey, const std::string& aName,
                  const std::vector<std::string>& aValue);

  // The attribute's text, trimmed; the empty text when the element has no such attribute
  // (aDefault is not used). Integers and floating point fall back to aDefault; a Boolean is
  // true iff the text is "1"; the list overload gives the items (aDefault when missing).
  std::string GetAttr(const std::string& aKey, const std::string& aName,
                      const std::string& aDefault);
  std::string GetAttr(const std::string& aKey, const std::string& aName, const char* aDefault);
  std::int32_t GetAttr(const std::string& aKey, const std::string& aName, std::int32_t aDefault);
  double GetAttr(const std::string& aKey, const std::string& aName, double aDefault);
  bool GetAttr(const std::string& aKey, const std::string& aName, bool aDefault);
  std::vector<std::string> GetAttr(const std::string& aKey, const std::string& aName,
                                   const std::vector<std::string>& aDefault);

  void SetAttr(const std::string& aKey, const std::string& aName, const std::string& aValue);
  void SetAttr(const std::string& aKey, const std::string& aName, const char* aValue);
  void SetAttr(const std::string& aKey, const std::string& aName, std::int32_t aValue);
  void SetAttr(const std::string& aKey, const std::string& aName, double aValue);
  void SetAttr(const std::string& aKey, const std::string& aName, bool aValue);
  void SetAttr(const std::string& aKey, const std::string& aName,
               const std::vector<std::string>& aValue);

 private:
  void xxStamp();
  std::optional<std::string> xxValueText(const std::string& aKey, const std::string& aName);
  std::optional<std::string> xxAttrText(const std::string& aKey, const std::string& aName);
  void xxEnsureValueText(const std::string& aKey, const std::string& aName,
                         const std::string& aText);
  void xxSetValueText(const std::string& aKey, const std::string& aName, const std::string& aText);
  void xxEnsureAttrText(const std::string& aKey, const std::string& aName,
                        const std::string& aText);
  void xxSetAttrText(const std::string& aKey, const std::string& aName, const std::string& aText);
  // The default, written into the document first when AutoSave is on.
  template <typename T>
  T xxFallBack(const std::string& aKey, const std::string& aName, T aDefault,
               const std::string& aText);

  platform::FileSystem& zFileSystem;
  std::unique_ptr<TXMLDocument> zXML;
  bool zAutoSave = false;
  bool zForce = true;
  std::string zFileName;
};

}  // namespace ov8
