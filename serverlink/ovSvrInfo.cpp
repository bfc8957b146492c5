/*
 * Holds the server record as an XML document behind a shared pointer that is replaced whole, while
 * single values change inside the current document under XMLLock. Clear builds a fresh document
 * from the layout table (section rows and key rows) and swaps it in, and CopyFrom, SetXML and
 * LoadFromCFG also build aside and then swap. Readers copy the pointer under zDocLock, and Text
 * pins one document for its thread so a whole line is read from it. The generic accessors and the
 * engine operations work on sections found or created in the current document, and one
 * process-wide record is kept in gSharedSvrInfo.
 */
#include "serverlink/ovSvrInfo.h"

#include <shared_mutex>

#include "Utility/ocSystemInfo.h"
#include "Utility/ocTextConv.h"
#include "Utility/ocVersionInfo.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/PerThread.h"
#include "platform/SystemInfo.h"
#include "serverlink/ovSvrInfoTable.h"

namespace ov8 {
namespace {

// GetList and SetList split and join their items on this character (30).
constexpr char kListSep = '\x1e';

// Addresses are joined by commas with none trailing, e.g. "a" and "b" give "a,b"; no addresses
// give empty text.
std::string JoinedIPv4(platform::SystemInfo& aFacts) {
  std::string list;
  for (const std::string& address : aFacts.LocalIPv4Addresses()) {
    if (!list.empty()) list += ',';
    list += address;
  }
  return list;
}

// The text of a child element without taking XMLLock (the caller holds it); empty when missing.
std::string ChildText(TXMLNode aNode, const char* aName) {
  return Trim(XMLNodeTextValue(XMLFindNode(aNode, aName)));
}

// The position of the engine aName among the children of aExternal; none when absent.
TXMLNode FindEngine(TXMLNode aExternal, const std::string& aName) {
  // Text and other non-element children are passed over; the first matching element wins, so a
  // later duplicate name is never found.
  for (TXMLNode child = aExternal.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (SameText(ChildText(child, "Name"), aName)) return child;
  }
  return TXMLNode();
}

void SetChildText(TXMLNode aNode, const char* aName, const std::string& aValue) {
  // XMLEnsureNode creates the child when it is missing, so the set does not depend on the element
  // already existing.
  XMLSetNodeTextValue(XMLEnsureNode(aNode, aName), aValue);
}

const char* ExternalName() { return svrinfo::Section(svrinfo::TSvrSection::ssExternal).Name; }

// A value the layout table gives, written in its row's type.
void WriteLiteral(TXMLNode aSection, const svrinfo::TKeyRow& aRow, const svrinfo::TValue& aValue) {
  // Every kind keeps its value in Number except text; other types are cut to int64, e.g. 16003.0
  // becomes 16003.
  switch (aRow.Type) {
    case svrinfo::TSvrType::stText:
      return XMLSetValue(aSection, aRow.Key, aValue.Text);
    case svrinfo::TSvrType::stBool:
      return XMLSetValue(aSection, aRow.Key, aValue.Number != 0);
    case svrinfo::TSvrType::stDateTime:
      return XMLSetValue(aSection, aRow.Key, aValue.Number);
    default:
      return XMLSetValue(aSection, aRow.Key, static_cast<std::int64_t>(aValue.Number));
  }
}

}  // namespace

TSvrInfo::TSvrInfo(platform::Env& aEnv)
    : zXML(XMLNewDocument("root")), zClock(std::make_unique<TClock>()), zEnv(aEnv) {
  // The document from the initialiser is replaced at once; Clear runs in the body, after zClock
  // and zEnv exist, because it reads both.
  Clear();
}

TSvrInfo::~TSvrInfo() = default;

namespace {
// While Text reads many values, this thread keeps reading the document it started with, so the
// whole line comes from one document even when it is replaced meanwhile.
thread_local const TSvrInfo* tPinnedRecord = nullptr;
struct TPinnedDocumentTag;
std::shared_ptr<TXMLDocument>& PinnedDocument() {
  return platform::PerThread<std::shared_ptr<TXMLDocument>, TPinnedDocumentTag>();
}

class TPinDocument final {
 public:
  TPinDocument(const TSvrInfo* aRecord, std::shared_ptr<TXMLDocument> aDocument)
      : zOuter(tPinnedRecord != nullptr) {
    if (zOuter) return;
    tPinnedRecord = aRecord;
    // This thread's reference keeps the document alive even after xxReplace drops zXML.
    PinnedDocument() = std::move(aDocument);
  }
  ~TPinDocument() {
    if (zOuter) return;
    tPinnedRecord = nullptr;
    // Releasing this reference frees the document when it was replaced meanwhile and no one else
    // holds it.
    PinnedDocument().reset();
  }
  TPinDocument(const TPinDocument&) = delete;
  TPinDocument& operator=(const TPinDocument&) = delete;

 private:
  bool zOuter;
};
}  // namespace

std::shared_ptr<TXMLDocument> TSvrInfo::xxDoc() const {
  // A pinned thread skips zDocLock and gets the pinned document, not the current one.
  if (tPinnedRecord == this) return PinnedDocument();
  // Only the pointer copy happens under the mutex; the returned reference keeps the document alive
  // after unlocking.
  std::lock_guard lock(zDocLock);
  return zXML;
}

std::shared_ptr<const TXMLDocument> TSvrInfo::Document() const { return xxDoc(); }

void TSvrInfo::xxReplace(std::shared_ptr<TXMLDocument> aDocument) {
  // The old document is held here and released when the function returns, so any freeing happens
  // after zDocLock is let go.
  std::shared_ptr<TXMLDocument> old;
  {
    std::lock_guard lock(zDocLock);
    old = std::move(zXML);
    zXML = std::move(aDocument);
  }
  // The old document goes when its last reader lets go of it.
}

TXMLNode TSvrInfo::xxSection(const TXMLDocument& aDoc, const std::string& aName,
                             bool aCreate) const {
  {
    // The shared hold serves the common case of a section that exists.
    std::shared_lock lock(XMLLock());
    TXMLNode found = XMLFindRootNode(aDoc, aName);
    if (found || !aCreate) return found;
  }
  // The lookup repeats under the exclusive lock because another thread may have appended the
  // section between the two holds; without it the section could be added twice.
  std::unique_lock lock(XMLLock());
  TXMLNode found = XMLFindRootNode(aDoc, aName);
  return found ? found : XMLEnsureNode(aDoc.Root(), aName);
}

// The document reference is dropped at the end of this statement, so the node stays usable only
// while zXML or another holder keeps that document.
TXMLNode TSvrInfo::yyBaseNode(const std::string& aSI) { return xxSection(*xxDoc(), aSI, true); }

// ---- whole record ----

void TSvrInfo::Clear() {
  // The clock is set before the keys are written, so rows of kind vkClock and vkYearEnd take the
  // new time.
  zClock->SetDT(NowLocal());
  xxResetLists();
  // Built aside and swapped in whole, so a reader never meets a half-built document.
  std::shared_ptr<TXMLDocument> doc = XMLNewDocument("root");
  for (const svrinfo::TSectionRow& section : svrinfo::Sections()) {
    // Sections not marked Cleared are left out; yyBaseNode appends them later on first use.
    if (!section.Cleared) continue;
    const TXMLNode node = XMLEnsureNode(doc->Root(), section.Name);
    for (const svrinfo::TKeyRow& row : svrinfo::Keys()) {
      // Keys are written in the order of Keys(), giving that order within each section.
      if (row.Section == section.Id) xxWriteCleared(node, row);
    }
  }
  xxReplace(std::move(doc));
}

// The value Clear writes for aRow, when there is one.
void TSvrInfo::xxWriteCleared(TXMLNode aSection, const svrinfo::TKeyRow& aRow) const {
  using K = svrinfo::TValueKind;
  // A row marked vkAsRead takes its read default instead; when that is vkNone or vkAsRead too,
  // nothing is written.
  const svrinfo::TValue& value = aRow.Cleared.Kind == K::vkAsRead ? aRow.Read : aRow.Cleared;
  platform::SystemInfo& facts = zEnv.GetSystemInfo();
  switch (value.Kind) {
    case K::vkNone:
    case K::vkAsRead:
      return;
    case K::vkLiteral:
      return WriteLiteral(aSection, aRow, value);
    case K::vkHosts:
      return XMLSetValue(aSection, aRow.Key, JoinedIPv4(facts));
    case K::vkOpSys:
      return XMLSetValue(aSection, aRow.Key, KernelVersionText(facts.KernelRelease()));
    case K::vkCPU:
      return XMLSetValue(aSection, aRow.Key,
                         ProcessorText(facts.MachineArchitecture(), facts.OnlineProcessorCount()));
    case K::vkBuildVersion:
      return XMLSetValue(aSection, aRow.Key, AppVersionInfo().BuildVersion());
    case K::vkClock:
      return XMLSetValue(aSection, aRow.Key, zClock->DT());
    case K::vkYearEnd:
      // Written as 30 December of the clock's year.
      return XMLSetValue(aSection, aRow.Key, EncodeDate(zClock->Year(), 12, 30));
  }
}

void TSvrInfo::CopyFrom(const TXMLDocument& aSrc) {
  std::shared_ptr<TXMLDocument> doc = XMLNewDocument("root");
  // An inactive source copies from a null node, leaving the new root empty.
  XMLCopyNode(aSrc.Active() ? aSrc.Root() : TXMLNode(), doc->Root());
  xxReplace(std::move(doc));
}

std::string TSvrInfo::XML() {
  // The lists are written into the current document itself before its text is taken.
  xxWriteLists(TListForm::lfXML);
  return XMLDocumentText(*xxDoc(), true);
}

void TSvrInfo::SetXML(const std::string& aValue) {
  // When parsing raises, xxReplace is not reached and the old document stays; the lists are read
  // only after the swap, from the new document.
  xxReplace(XMLParseDocument(aValue));
  xxReadLists(TListForm::lfXML);
}

void TSvrInfo::SaveToCFG(const std::string& aCFGfile) {
  xxWriteLists(TListForm::lfFile);
  // The lists go into the document in file form before it is turned into text.
  zEnv.GetFileSystem().ReplaceFile(aCFGfile, XMLDocumentText(*xxDoc(), true));
}

void TSvrInfo::LoadFromCFG(const std::string& aCFGfile) {
  const std::optional<std::string> content = zEnv.GetFileSystem().ReadFile(aCFGfile);
  // A missing file gives a new empty root; a parse failure raises before the swap.
  xxReplace(content ? XMLParseDocument(*content) : XMLNewDocument("root"));
  xxReadLists(TListForm::lfFile);
}

// The line is read from one document, pinned for this thread, even while it is replaced.
std::string TSvrInfo::Text() const {
  // The pin lasts for the whole of xxTextLine, so its many reads share one document.
  const TPinDocument pin(this, xxDoc());
  return xxTextLine();
}

// ---- the address last asked ----

std::string TSvrInfo::SVRip() const {
  // zLock, not zDocLock, guards zSvrIP, which is not in the document.
  std::lock_guard lock(zLock);
  return zSvrIP;
}
void TSvrInfo::SetSVRip(const std::string& aValue) {
  std::lock_guard lock(zLock);
  zSvrIP = aValue;
}

// ---- generic access ----

std::string TSvrInfo::GetStr(const std::string& aBase, const std::string& aKey,
                             std::string& aValue) {
  // aValue is both default and result: with aValue "x" and the key missing, "x" is returned and
  // kept.
  aValue = XMLGetValue(yyBaseNode(aBase), aKey, aValue);
  return aValue;
}
void TSvrInfo::SetStr(const std::string& aBase, const std::string& aKey,
                      const std::string& aValue) {
  XMLSetValue(yyBaseNode(aBase), aKey, aValue);
}
std::int32_t TSvrInfo::GetInt(const std::string& aBase, const std::string& aKey,
                              std::int32_t& aValue) {
  aValue = XMLGetValue(yyBaseNode(aBase), aKey, aValue);
  return aValue;
}
void TSvrInfo::SetInt(const std::string& aBase, const std::string& aKey, std::int32_t aValue) {
  XMLSetValue(yyBaseNode(aBase), aKey, aValue);
}
float TSvrInfo::GetReal(const std::string& aBase, const std::string& aKey, float& aValue) {
  // The value is widened to double for the read and narrowed back, so precision beyond float is
  // rounded away.
  aValue = static_cast<float>(XMLGetValue(yyBaseNode(aBase), aKey, static_cast<double>(aValue)));
  return aValue;
}
void TSvrInfo::SetReal(const std::string& aBase, const std::string& aKey, float aValue) {
  XMLSetValue(yyBaseNode(aBase), aKey, static_cast<double>(aValue));
}
bool TSvrInfo::GetBool(const std::string& aBase, const std::string& aKey, bool& aValue) {
  aValue = XMLGetValue(yyBaseNode(aBase), aKey, aValue);
  return aValue;
}
void TSvrInfo::SetBool(const std::string& aBase, const std::string& aKey, bool aValue) {
  XMLSetValue(yyBaseNode(aBase), aKey, aValue);
}
void TSvrInfo::GetList(const std::string& aBase, const std::string& aKey,
                       std::vector<std::string>& aList) {
  aList = SplitQuotedList(XMLGetValue(yyBaseNode(aBase), aKey, ""), kListSep);
}
void TSvrInfo::SetList(const std::string& aBase, const std::string& aKey,
                       const std::vector<std::string>& aList) {
  XMLSetValue(yyBaseNode(aBase), aKey, JoinQuotedList(aList, kListSep));
}

// ---- external engines ----

void TSvrInfo::ClearExternalEngines() {
  // The document is taken before the lock so it stays alive while the section is cleared.
  auto doc = xxDoc();
  std::unique_lock lock(XMLLock());
  XMLClearNode(XMLFindRootNode(*doc, ExternalName()));
}

void TSvrInfo::AddExternalEngine(const std::string& aName, std::uint16_t aType,
                                 const std::string& aIP, std::uint16_t aPort) {
  auto doc = xxDoc();
  // One exclusive hold for the lookup and the change, so two threads adding the same name
  // leave one entry.
  std::unique_lock lock(XMLLock());
  // The section is created here, unlike in GetExternalEngine, so adding works when it is missing.
  TXMLNode external = XMLEnsureNode(doc->Root(), ExternalName());
  TXMLNode engine = FindEngine(external, aName);
  XMLStamp(external);
  if (!engine) {
    engine = external.append_child("Engine");
    // The name is written only for a new entry, so an update keeps the case of the first name.
    SetChildText(engine, "Name", aName);
  }
  SetChildText(engine, "Type", std::to_string(aType));
  SetChildText(engine, "IP", aIP);
  SetChildText(engine, "Port", std::to_string(aPort));
}

bool TSvrInfo::GetExternalEngine(const std::string& aName, std::uint16_t& eType, std::string& eIP,
                                 std::uint16_t& ePort) const {
  auto doc = xxDoc();
  // Lookups can share the lock while AddExternalEngine's exclusive hold keeps changes out.
  std::shared_lock lock(XMLLock());
  const TXMLNode engine = FindEngine(XMLFindRootNode(*doc, ExternalName()), aName);
  if (!engine) return false;
  auto number = [&engine](const char* aKey, std::uint16_t aDefault) {
    const auto value = ParseDecimal32(ChildText(engine, aKey));
    // Text that does not parse gives the default; a parsed value is cut to 16 bits, e.g. 70000
    // becomes 4464.
    return value ? static_cast<std::uint16_t>(*value) : aDefault;
  };
  eType = number("Type", 1);
  const std::string ip = ChildText(engine, "IP");
  // An empty IP element or none gives the loopback address.
  eIP = ip.empty() ? "127.0.0.1" : ip;
  ePort = number("Port", 16003);
  return true;
}

// ---- shared record ----

namespace {
std::unique_ptr<TSvrInfo> gSharedSvrInfo;
}

TSvrInfo& SharedSvrInfo() {
  // Raises rather than handing out a reference to no record.
  if (!gSharedSvrInfo) throw EAssertionFailed("Error : the shared server record does not exist");
  return *gSharedSvrInfo;
}
bool HasSharedSvrInfo() { return gSharedSvrInfo != nullptr; }
// The move assignment destroys any record installed before.
void SetSharedSvrInfo(std::unique_ptr<TSvrInfo> aRecord) { gSharedSvrInfo = std::move(aRecord); }

}  // namespace ov8
