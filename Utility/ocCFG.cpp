/*
 * Keeps one XML document as a configuration store whose elements are reached by slash-separated
 * key paths. Every read and write first resolves its key through KeyNode, which creates missing
 * elements, then works on a child element's text (values) or on the element's attributes. Each
 * typed overload only turns its value into text, or text back into a value, around one of the
 * private text steps. Write steps, loading, SetXML and construction end in xxStamp, and Save
 * writes to the name that LoadFromCFG or SaveAs last set.
 */
#include "Utility/ocCFG.h"

#include "Utility/ocTextConv.h"
#include "platform/Error.h"

namespace ov8 {

namespace {

// Separates list items in stored text; ListText, GetList and the list GetAttr all use it, so a
// list written here splits back into the same items.
constexpr char kListDelimiter = '\x1E';

std::string ListText(const std::vector<std::string>& aItems) {
  return JoinQuotedList(aItems, kListDelimiter);
}

}  // namespace

// Stamps at once, so the root carries a "changed" attribute before any value is set.
TCFG::TCFG(platform::FileSystem& aFileSystem)
    : zFileSystem(aFileSystem), zXML(XMLNewDocument("root")) {
  xxStamp();
}

TCFG::~TCFG() { XMLCloseDocument(*zXML); }

// Every write step calls this, so the root's "changed" attribute follows the latest change; the
// stamp itself is part of the text that XML() returns.
void TCFG::xxStamp() {
  // Over the seconds stamp that XMLSetAttr puts first: this form is the date-time number.
  XMLSetAttr(zXML->Root(), "changed", NowLocal());
}

std::string TCFG::XML() const { return XMLDocumentText(*zXML); }

void TCFG::SetXML(const std::string& aText) {
  zXML->LoadFromText(aText);
  // LoadFromText replaces the whole tree, including any "changed" attribute in aText, and this
  // stamp then overwrites it with the current time.
  xxStamp();
}

std::int32_t TCFG::Changed() const { return XMLGetAttr(zXML->Root(), "changed", 0); }

void TCFG::LoadFromCFG(const std::string& aCFGname) {
  // Read and parse first, so that a bad file leaves the document as it was.
  const std::optional<std::string> content = zFileSystem.ReadFile(aCFGname);
  // When ReadFile gives no content the root is cleared instead, and the name is still taken below,
  // so a later Save writes that file.
  if (content) {
    zXML->LoadFromText(*content);
  } else {
    XMLClearNode(zXML->Root());
  }
  // Should LoadFromText throw, this line and the stamp are skipped, so FileName keeps its earlier
  // value.
  zFileName = aCFGname;
  xxStamp();
}

void TCFG::Save() {
  if (zFileName.empty()) throw EOV8Error("Unable to save the configuration: no file name");
  zFileSystem.ReplaceFile(zFileName, XML());
}

void TCFG::SaveAs(const std::string& aCFGname) {
  // The name is kept even when Save then throws, so a later Save tries the same file again.
  zFileName = aCFGname;
  Save();
}

// Walks the key one piece at a time from the root, trimming each piece and letting XMLEnsureNode
// find or create that child. Example: " Server / Ports" gives "Server" then "Ports". Because every
// call may create elements, even Get methods can add empty elements for keys never set.
TXMLNode TCFG::KeyNode(const std::string& aKey) {
  TXMLNode node = zXML->Root();
  if (aKey.empty()) return node;
  std::size_t start = 0;
  while (true) {
    // For the last piece find gives npos and substr takes the rest of the key; an empty piece, as
    // in "A//B" or a trailing slash, is passed on as the empty name.
    const std::size_t slash = aKey.find('/', start);
    const std::string piece =
        Trim(aKey.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    node = XMLEnsureNode(node, piece);
    if (slash == std::string::npos) return node;
    start = slash + 1;
  }
}

// ---- text steps ----

std::optional<std::string> TCFG::xxValueText(const std::string& aKey, const std::string& aName) {
  // A missing value and one with empty text both give nullopt, which lets GetValue fall back and
  // EnsureValue write in either case.
  const std::string text = XMLGetValue(KeyNode(aKey), aName, std::string());
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> TCFG::xxAttrText(const std::string& aKey, const std::string& aName) {
  TXMLNode node = KeyNode(aKey);
  std::optional<std::string> text;
  {
    // Read under a shared XMLLock; a null node or a missing attribute gives nullopt, while an
    // attribute with empty text gives an engaged empty string.
    std::shared_lock lock(XMLLock());
    if (!node || !node.attribute(aName.c_str())) return std::nullopt;
    text = node.attribute(aName.c_str()).value();
  }
  return Trim(*text);
}

void TCFG::xxEnsureValueText(const std::string& aKey, const std::string& aName,
                             const std::string& aText) {
  // An empty aText writes nothing, so EnsureValue with "" never creates a value.
  if (aText.empty() || xxValueText(aKey, aName)) return;
  xxSetValueText(aKey, aName, aText);
}

void TCFG::xxSetValueText(const std::string& aKey, const std::string& aName,
                          const std::string& aText) {
  XMLSetValue(KeyNode(aKey), aName, aText);
  xxStamp();
}

void TCFG::xxEnsureAttrText(const std::string& aKey, const std::string& aName,
                            const std::string& aText) {
  // Unlike values, presence alone counts: an attribute with empty text is kept, and an empty aText
  // is still written when the attribute is missing.
  if (xxAttrText(aKey, aName)) return;
  xxSetAttrText(aKey, aName, aText);
}

void TCFG::xxSetAttrText(const std::string& aKey, const std::string& aName,
                         const std::string& aText) {
  XMLSetAttr(KeyNode(aKey), aName, aText);
  xxStamp();
}

// Returns aDefault unchanged; with AutoSave on it first stores aText, the caller's text form of
// the default, when the key resolves and aText is not empty. Example: GetValue("Net", "Port", 80)
// on a missing value writes "80" and returns 80.
template <typename T>
T TCFG::xxFallBack(const std::string& aKey, const std::string& aName, T aDefault,
                   const std::string& aText) {
  if (zAutoSave && KeyNode(aKey) && !aText.empty()) xxSetValueText(aKey, aName, aText);
  return aDefault;
}

// ---- values ----

void TCFG::EnsureValue(const std::string& aKey, const std::string& aName,
                       const std::string& aValue) {
  xxEnsureValueText(aKey, aName, aValue);
}
void TCFG::EnsureValue(const std::string& aKey, const std::string& aName, const char* aValue) {
  xxEnsureValueText(aKey, aName, aValue ? aValue : "");
}
void TCFG::EnsureValue(const std::string& aKey, const std::string& aName, std::int32_t aValue) {
  xxEnsureValueText(aKey, aName, std::to_string(aValue));
}
void TCFG::EnsureValue(const std::string& aKey, const std::string& aName, double aValue) {
  xxEnsureValueText(aKey, aName, FloatToText(aValue));
}
void TCFG::EnsureValue(const std::string& aKey, const std::string& aName, bool aValue) {
  xxEnsureValueText(aKey, aName, BoolText(aValue));
}
void TCFG::EnsureValue(const std::string& aKey, const std::string& aName,
                       const std::vector<std::string>& aValue) {
  xxEnsureValueText(aKey, aName, ListText(aValue));
}

std::string TCFG::GetValue(const std::string& aKey, const std::string& aName,
                           const std::string& aDefault) {
  if (std::optional<std::string> text = xxValueText(aKey, aName)) return *text;
  // The string default is both the result and the text to write, so an empty default returns ""
  // and writes nothing.
  return xxFallBack(aKey, aName, aDefault, aDefault);
}
std::string TCFG::GetValue(const std::string& aKey, const std::string& aName,
                           const char* aDefault) {
  return GetValue(aKey, aName, std::string(aDefault ? aDefault : ""));
}
std::int32_t TCFG::GetValue(const std::string& aKey, const std::string& aName,
                            std::int32_t aDefault) {
  if (std::optional<std::string> text = xxValueText(aKey, aName)) {
    // Present text that does not convert, such as "abc", gives aDefault without writing it back;
    // only a missing value reaches xxFallBack.
    return ParseInteger32(*text).value_or(aDefault);
  }
  return xxFallBack(aKey, aName, aDefault, std::to_string(aDefault));
}
double TCFG::GetValue(const std::string& aKey, const std::string& aName, double aDefault) {
  if (std::optional<std::string> text = xxValueText(aKey, aName)) {
    return ParseFloat(*text).value_or(aDefault);
  }
  return xxFallBack(aKey, aName, aDefault, FloatToText(aDefault));
}
bool TCFG::GetValue(const std::string& aKey, const std::string& aName, bool aDefault) {
  // Only the exact text "1" is true; "0" or "true" give false, and aDefault counts only when the
  // value is missing or empty.
  if (std::optional<std::string> text = xxValueText(aKey, aName)) return *text == "1";
  return xxFallBack(aKey, aName, aDefault, BoolText(aDefault));
}

void TCFG::GetList(const std::string& aKey, const std::string& aName,
                   std::vector<std::string>& aSL) {
  aSL = SplitQuotedList(xxValueText(aKey, aName).value_or(std::string()), kListDelimiter);
}

void TCFG::SetValue(const std::string& aKey, const std::string& aName, const std::string& aValue) {
  xxSetValueText(aKey, aName, aValue);
}
void TCFG::SetValue(const std::string& aKey, const std::string& aName, const char* aValue) {
  xxSetValueText(aKey, aName, aValue ? aValue : "");
}
void TCFG::SetValue(const std::string& aKey, const std::string& aName, std::int32_t aValue) {
  xxSetValueText(aKey, aName, std::to_string(aValue));
}
void TCFG::SetValue(const std::string& aKey, const std::string& aName, double aValue) {
  xxSetValueText(aKey, aName, FloatToText(aValue));
}
void TCFG::SetValue(const std::string& aKey, const std::string& aName, bool aValue) {
  xxSetValueText(aKey, aName, BoolText(aValue));
}
void TCFG::SetValue(const std::string& aKey, const std::string& aName,
                    const std::vector<std::string>& aValue) {
  xxSetValueText(aKey, aName, ListText(aValue));
}

// ---- attributes ----

void TCFG::EnsureAttr(const std::string& aKey, const std::string& aName,
                      const std::string& aValue) {
  xxEnsureAttrText(aKey, aName, aValue);
}
void TCFG::EnsureAttr(const std::string& aKey, const std::string& aName, const char* aValue) {
  xxEnsureAttrText(aKey, aName, aValue ? aValue : "");
}
void TCFG::EnsureAttr(const std::string& aKey, const std::string& aName, std::int32_t aValue) {
  xxEnsureAttrText(aKey, aName, std::to_string(aValue));
}
void TCFG::EnsureAttr(const std::string& aKey, const std::string& aName, double aValue) {
  xxEnsureAttrText(aKey, aName, FloatToText(aValue));
}
void TCFG::EnsureAttr(const std::string& aKey, const std::string& aName, bool aValue) {
  xxEnsureAttrText(aKey, aName, BoolText(aValue));
}
void TCFG::EnsureAttr(const std::string& aKey, const std::string& aName,
                      const std::vector<std::string>& aValue) {
  xxEnsureAttrText(aKey, aName, ListText(aValue));
}

std::string TCFG::GetAttr(const std::string& aKey, const std::string& aName,
                          const std::string& aDefault) {
  return xxAttrText(aKey, aName).value_or(std::string());
}
std::string TCFG::GetAttr(const std::string& aKey, const std::string& aName, const char* aDefault) {
  return xxAttrText(aKey, aName).value_or(std::string());
}
std::int32_t TCFG::GetAttr(const std::string& aKey, const std::string& aName,
                           std::int32_t aDefault) {
  const std::optional<std::string> text = xxAttrText(aKey, aName);
  return text ? ParseInteger32(*text).value_or(aDefault) : aDefault;
}
double TCFG::GetAttr(const std::string& aKey, const std::string& aName, double aDefault) {
  const std::optional<std::string> text = xxAttrText(aKey, aName);
  return text ? ParseFloat(*text).value_or(aDefault) : aDefault;
}
bool TCFG::GetAttr(const std::string& aKey, const std::string& aName, bool aDefault) {
  // aDefault plays no part here: a missing attribute gives false even when aDefault is true.
  return xxAttrText(aKey, aName).value_or(std::string()) == "1";
}
std::vector<std::string> TCFG::GetAttr(const std::string& aKey, const std::string& aName,
                                       const std::vector<std::string>& aDefault) {
  const std::optional<std::string> text = xxAttrText(aKey, aName);
  // An attribute present with empty text is split rather than replaced by aDefault.
  return text ? SplitQuotedList(*text, kListDelimiter) : aDefault;
}

void TCFG::SetAttr(const std::string& aKey, const std::string& aName, const std::string& aValue) {
  xxSetAttrText(aKey, aName, aValue);
}
void TCFG::SetAttr(const std::string& aKey, const std::string& aName, const char* aValue) {
  xxSetAttrText(aKey, aName, aValue ? aValue : "");
}
void TCFG::SetAttr(const std::string& aKey, const std::string& aName, std::int32_t aValue) {
  xxSetAttrText(aKey, aName, std::to_string(aValue));
}
void TCFG::SetAttr(const std::string& aKey, const std::string& aName, double aValue) {
  xxSetAttrText(aKey, aName, FloatToText(aValue));
}
void TCFG::SetAttr(const std::string& aKey, const std::string& aName, bool aValue) {
  xxSetAttrText(aKey, aName, BoolText(aValue));
}
void TCFG::SetAttr(const std::string& aKey, const std::string& aName,
                   const std::vector<std::string>& aValue) {
  xxSetAttrText(aKey, aName, ListText(aValue));
}

}  // namespace ov8
