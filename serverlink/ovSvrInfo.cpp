#include "serverlink/ovSvrInfo.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <shared_mutex>

#include "Utility/ocClasses.h"
#include "Utility/ocSystemInfo.h"
#include "Utility/ocTextConv.h"
#include "Utility/ocVersionInfo.h"
#include "serverlink/ovVariables.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/PerThread.h"
#include "platform/SystemInfo.h"

namespace ov8 {
namespace {

constexpr char kListSep = '\x1e';
constexpr TDateTime k1Jan1950 = 18264.0;
constexpr TDateTime k30Dec2020 = 44195.0;

constexpr const char* kComms = "Communications";
constexpr const char* kServer = "Server";
constexpr const char* kSystem = "System";
constexpr const char* kLibraries = "Libraries";
constexpr const char* kCirculation = "Circulation";
constexpr const char* kSCIS = "SCIS";
constexpr const char* kSIP2 = "SIP2";
constexpr const char* kProxy = "Proxy";
constexpr const char* kLists = "Lists";
constexpr const char* kExternal = "External";

// Weekends closed; Y2013 is the traditional value.
constexpr std::array<std::pair<const char*, const char*>, 5> kCalendars{{
    {"Y2013",
     "FEFFFF1F0683C16030180CFFFFC16030180C0683C16070180C0683C16030180C06FFFF6030182C0683C16030F81"
     "F"},
    {"Y2014",
     "180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C060"
     "3"},
    {"Y2015",
     "0C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C06830"
     "1"},
    {"Y2016",
     "0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C12"
     "0"},
    {"Y2017",
     "C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C160301"
     "8"},
}};

std::vector<std::string> CommaItems(const std::string& aText) {
  std::vector<std::string> items;
  for (TCommaItem& item : SplitCommaText(aText)) items.push_back(std::move(item.Text));
  return items;
}

// Comma text as the lists are exchanged: an item holding a blank, a control character, a comma
// or a double quote is quoted; a list of one empty item is "".
std::string CommaText(const std::vector<std::string>& aItems) {
  if (aItems.size() == 1 && aItems[0].empty()) return "\"\"";
  std::string text;
  for (std::size_t i = 0; i < aItems.size(); ++i) {
    if (i > 0) text += ',';
    const std::string& item = aItems[i];
    bool quote = false;
    for (char c : item) {
      if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"') quote = true;
    }
    text += quote ? QuotedText(item) : item;
  }
  return text;
}

std::string JoinedIPv4() {
  std::string list;
  for (const std::string& address : platform::Env::Default().GetSystemInfo().LocalIPv4Addresses()) {
    if (!list.empty()) list += ',';
    list += address;
  }
  return list;
}

std::int64_t ReadInt(TXMLNode aSection, const std::string& aKey, std::int64_t aDefault) {
  return XMLGetValue(aSection, aKey, aDefault);
}

// The platform's strict Boolean conversion: integers (non-zero is true) and the words true and
// false in any case; anything else is an error.
bool StrictBool(const std::string& aText) {
  if (auto number = ParseInteger32(aText)) return *number != 0;
  if (SameText(aText, "true")) return true;
  if (SameText(aText, "false")) return false;
  throw EOV8Error(fmt::format("'{}' is not a valid boolean value", aText));
}

std::string TextItem(const std::string& aKey, const std::string& aValue) {
  std::string item = aKey + "=" + aValue;
  if (item.find('|') != std::string::npos || item.find('"') != std::string::npos) {
    return QuotedText(item);
  }
  return item;
}

// The text of a child element without taking XMLLock (the caller holds it); empty when missing.
std::string ChildText(TXMLNode aNode, const char* aName) {
  return Trim(XMLNodeTextValue(XMLFindNode(aNode, aName)));
}

// The position of the engine aName among the children of aExternal; none when absent.
TXMLNode FindEngine(TXMLNode aExternal, const std::string& aName) {
  for (TXMLNode child = aExternal.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (SameText(ChildText(child, "Name"), aName)) return child;
  }
  return TXMLNode();
}

void SetChildText(TXMLNode aNode, const char* aName, const std::string& aValue) {
  XMLSetNodeTextValue(XMLEnsureNode(aNode, aName), aValue);
}

}  // namespace

TSvrInfo::TSvrInfo() : zXML(XMLNewDocument("root")), zClock(std::make_unique<TClock>()) { Clear(); }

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
    PinnedDocument() = std::move(aDocument);
  }
  ~TPinDocument() {
    if (zOuter) return;
    tPinnedRecord = nullptr;
    PinnedDocument().reset();
  }
  TPinDocument(const TPinDocument&) = delete;
  TPinDocument& operator=(const TPinDocument&) = delete;

 private:
  bool zOuter;
};
}  // namespace

std::shared_ptr<TXMLDocument> TSvrInfo::xxDoc() const {
  if (tPinnedRecord == this) return PinnedDocument();
  std::lock_guard lock(zDocLock);
  return zXML;
}

std::shared_ptr<const TXMLDocument> TSvrInfo::Document() const { return xxDoc(); }

void TSvrInfo::xxReplace(std::shared_ptr<TXMLDocument> aDocument) {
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
    std::shared_lock lock(XMLLock());
    TXMLNode found = XMLFindRootNode(aDoc, aName);
    if (found || !aCreate) return found;
  }
  std::unique_lock lock(XMLLock());
  TXMLNode found = XMLFindRootNode(aDoc, aName);
  return found ? found : XMLEnsureNode(aDoc.Root(), aName);
}

TXMLNode TSvrInfo::yyBaseNode(const std::string& aSI) { return xxSection(*xxDoc(), aSI, true); }

// ---- element access ----

std::string TSvrInfo::xxText(const char* aSection, const std::string& aKey,
                             const std::string& aDefault, bool aCreate) const {
  auto doc = xxDoc();
  return XMLGetValue(xxSection(*doc, aSection, aCreate), aKey, aDefault);
}

std::int64_t TSvrInfo::xxInt(const char* aSection, const std::string& aKey, std::int64_t aDefault,
                             bool aCreate) const {
  auto doc = xxDoc();
  return ReadInt(xxSection(*doc, aSection, aCreate), aKey, aDefault);
}

bool TSvrInfo::xxBool(const char* aSection, const std::string& aKey, bool aDefault) const {
  auto doc = xxDoc();
  return XMLGetValue(xxSection(*doc, aSection, true), aKey, aDefault);
}

double TSvrInfo::xxReal(const char* aSection, const std::string& aKey, double aDefault) const {
  auto doc = xxDoc();
  return XMLGetValue(xxSection(*doc, aSection, true), aKey, aDefault);
}

void TSvrInfo::xxSetText(const char* aSection, const std::string& aKey, const std::string& aValue) {
  auto doc = xxDoc();
  XMLSetValue(xxSection(*doc, aSection, true), aKey, aValue);
}

void TSvrInfo::xxSetInt(const char* aSection, const std::string& aKey, std::int64_t aValue) {
  auto doc = xxDoc();
  XMLSetValue(xxSection(*doc, aSection, true), aKey, aValue);
}

void TSvrInfo::xxSetBool(const char* aSection, const std::string& aKey, bool aValue) {
  auto doc = xxDoc();
  XMLSetValue(xxSection(*doc, aSection, true), aKey, aValue);
}

void TSvrInfo::xxSetReal(const char* aSection, const std::string& aKey, double aValue) {
  auto doc = xxDoc();
  XMLSetValue(xxSection(*doc, aSection, true), aKey, aValue);
}

// ---- whole record ----

void TSvrInfo::Clear() {
  zClock->SetDT(NowLocal());
  {
    std::lock_guard lock(zLock);
    for (int i = 0; i < kCollCount; ++i) zLists.CollNames[i] = std::to_string(i + 1);
    zLists.Searchable =
        CommaItems("dewey,title,author,gmd,series,subject,subtitle,respillus,notes");
    zLists.SearchDetail = CommaItems(
        "dewey,title,author,gmd,series,subject,respillus,isbn,edition,barcode,subtitle,publisher,"
        "pubplace,pubdate,extent,condition,acqsup,acqprice,user1,user2,url,notes");
    zLists.CopyFields = CommaItems("title,author,gmd");
    zLists.BibFields = CommaItems("title,author,publisher,pubplace,pubdate,edition,dewey,notes");
    zLists.StopWords = CommaItems("title,author,gmd");
  }

  // Built aside and swapped in whole, so a reader never meets a half-built document.
  std::shared_ptr<TXMLDocument> doc = XMLNewDocument("root");
  const TXMLNode root = doc->Root();
  auto section = [&root](const char* aName) { return XMLEnsureNode(root, aName); };
  platform::SystemInfo& facts = platform::Env::Default().GetSystemInfo();

  TXMLNode s = section(kComms);
  XMLSetValue(s, "OVhosts", JoinedIPv4());
  XMLSetValue(s, "OVcomms", std::int32_t{kDefaultSVRport});
  XMLSetValue(s, "OVxml", std::int32_t{kDefaultXMLport});
  XMLSetValue(s, "OVdb", std::int32_t{kDefaultDBport});

  s = section(kServer);
  XMLSetValue(s, "OpSys", KernelVersionText(facts.KernelRelease()));
  XMLSetValue(s, "CPU", ProcessorText(facts.MachineArchitecture(), facts.OnlineProcessorCount()));
  XMLSetValue(s, "SVRver", AppVersionInfo().BuildVersion());
  XMLSetValue(s, "DBver", "?");

  s = section(kSystem);
  XMLSetValue(s, "CopyFields", "title,author,gmd");
  XMLSetValue(s, "SMTPfrom", "");
  XMLSetValue(s, "Clock", zClock->DT());
  XMLSetValue(s, "SVRready", false);
  XMLSetValue(s, "CountRes", std::int32_t{0});
  XMLSetValue(s, "CountPat", std::int32_t{0});
  XMLSetValue(s, "UsingPhotos", true);
  XMLSetValue(s, "UsingCovers", true);
  XMLSetValue(s, "StatusBackup", std::int32_t{0});
  XMLSetValue(s, "StatusRestore", std::int32_t{0});
  XMLSetValue(s, "StatusRebuild", std::int32_t{0});
  XMLSetValue(s, "LastBackup", k1Jan1950);

  // The identifiers are what their properties read while the keys are absent.
  s = section(kLibraries);
  XMLSetValue(s, "LibNameMain", "Main");
  XMLSetValue(s, "LibNameLost", "Lost");
  XMLSetValue(s, "LibIDLost", std::int64_t{1});
  XMLSetValue(s, "LibNameOrdered", "Ordered");
  XMLSetValue(s, "LibIDOrdered", std::int64_t{2});
  XMLSetValue(s, "LibNameVirtual", "Virtual");
  XMLSetValue(s, "LibIDVirtual", std::int64_t{3});
  XMLSetValue(s, "LibNameWorkroom", "Workroom");
  XMLSetValue(s, "LibIDWorkroom", std::int64_t{4});

  s = section("LDD");
  XMLSetValue(s, "Enforce", true);
  XMLSetValue(s, "Global", k1Jan1950);
  XMLSetValue(s, "Term", EncodeDate(zClock->Year(), 12, 30));
  XMLSetValue(s, "Semester", k30Dec2020);
  XMLSetValue(s, "Year", k30Dec2020);
  XMLSetValue(s, "GODD", std::int32_t{14});

  s = section(kSCIS);
  XMLSetValue(s, "Host", kSCISdefaultHost);
  XMLSetValue(s, "Port", std::int32_t{7090});
  XMLSetValue(s, "db", "voyager");
  XMLSetValue(s, "id", "");
  XMLSetValue(s, "pswd", "");

  s = section(kSIP2);
  XMLSetValue(s, "Port", std::int32_t{7060});
  XMLSetValue(s, "enabled", false);
  XMLSetValue(s, "checkin", true);
  XMLSetValue(s, "sensitise", true);
  XMLSetValue(s, "clients", "127.0.0.1");

  s = section(kProxy);
  XMLSetValue(s, "Host", "");
  XMLSetValue(s, "Port", std::int32_t{8080});
  XMLSetValue(s, "user", "");
  XMLSetValue(s, "pswd", "");

  s = section("Calendar");
  for (const auto& [key, value] : kCalendars) XMLSetValue(s, key, value);

  s = section("Barcode");
  XMLSetValue(s, "resource", std::int32_t{1});
  XMLSetValue(s, "patron", std::int32_t{1});

  section(kLists);
  section("DisplayName");
  section(kExternal);
  xxReplace(std::move(doc));
}

void TSvrInfo::CopyFrom(const TXMLDocument& aSrc) {
  std::shared_ptr<TXMLDocument> doc = XMLNewDocument("root");
  XMLCopyNode(aSrc.Active() ? aSrc.Root() : TXMLNode(), doc->Root());
  xxReplace(std::move(doc));
}

std::string TSvrInfo::XML() {
  xxWriteLists(TListForm::lfXML);
  return XMLDocumentText(*xxDoc(), true);
}

void TSvrInfo::SetXML(const std::string& aValue) {
  xxReplace(XMLParseDocument(aValue));
  xxReadLists(false);
}

void TSvrInfo::SaveToCFG(const std::string& aCFGfile) {
  xxWriteLists(TListForm::lfFile);
  platform::Env::Default().GetFileSystem().ReplaceFile(aCFGfile, XMLDocumentText(*xxDoc(), true));
}

void TSvrInfo::LoadFromCFG(const std::string& aCFGfile) {
  const std::optional<std::string> content =
      platform::Env::Default().GetFileSystem().ReadFile(aCFGfile);
  xxReplace(content ? XMLParseDocument(*content) : XMLNewDocument("root"));
  xxReadLists(true);
}

void TSvrInfo::xxWriteLists(TListForm aForm) {
  TLists lists;
  {
    std::lock_guard lock(zLock);
    lists = zLists;
  }
  std::string names;
  for (const std::string& name : lists.CollNames) names += name + kListSep;
  auto form = [aForm](const std::vector<std::string>& aList) {
    return aForm == TListForm::lfXML ? CommaText(aList) : JoinQuotedList(aList, kListSep);
  };
  const TXMLNode s = yyBaseNode(kLists);
  XMLSetValue(s, "CollNames", names);
  XMLSetValue(s, "Searchable", form(lists.Searchable));
  XMLSetValue(s, "SearchDetail", form(lists.SearchDetail));
  if (aForm == TListForm::lfFile) XMLSetValue(s, "SearchMulti", form(lists.SearchMulti));
  XMLSetValue(s, "CopyFields", form(lists.CopyFields));
  XMLSetValue(s, "BibFields", form(lists.BibFields));
  XMLSetValue(s, "StopWords", form(lists.StopWords));
}

void TSvrInfo::xxReadLists(bool aWithSearchMulti) {
  auto doc = xxDoc();
  const TXMLNode s = xxSection(*doc, kLists, true);
  auto list = [&s](const char* aKey) { return CommaItems(XMLGetValue(s, aKey, "")); };
  // The names are split at the character 30 only; missing ones are numbered on from the count.
  std::vector<std::string> names;
  const std::string text = XMLGetValue(s, "CollNames", "");
  if (!text.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = text.find(kListSep, start);
      names.push_back(text.substr(start, end == std::string::npos ? end : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  while (names.size() < kCollCount) names.push_back(std::to_string(names.size()));
  TLists lists;
  for (int i = 0; i < kCollCount; ++i) lists.CollNames[i] = names[i];
  lists.Searchable = list("Searchable");
  lists.SearchDetail = list("SearchDetail");
  lists.CopyFields = list("CopyFields");
  lists.BibFields = list("BibFields");
  lists.StopWords = list("StopWords");
  std::lock_guard lock(zLock);
  lists.SearchMulti = aWithSearchMulti ? list("SearchMulti") : zLists.SearchMulti;
  zLists = std::move(lists);
}

// ---- text form ----

std::string TSvrInfo::Text() const {
  const TPinDocument pin(this, xxDoc());
  auto boolText = [](bool aValue) { return std::string(aValue ? "-1" : "0"); };
  auto num = [](auto aValue) { return std::to_string(aValue); };
  const TLists lists = [this] {
    std::lock_guard lock(zLock);
    return zLists;
  }();
  const std::vector<std::pair<const char*, std::string>> items{
      {"SVRiplist", SVRiplist()},
      {"SVRport", num(SVRport())},
      {"XMLport", num(XMLport())},
      {"DBport", num(DBport())},
      {"VerSVR", SVRver()},
      {"VerDB", DBver()},
      {"SMTPfrom", SMTPfrom()},
      {"SVR", boolText(SVRready())},
      {"CLOCK", FloatToText(zClock->DT())},
      {"SCIShost", SCIShost()},
      {"SCISport", num(SCISport())},
      {"SCISdb", SCISdb()},
      {"SCISid", SCISid()},
      {"SCISpw", SCISpswd()},
      {"EnforceLDD", boolText(EnforceLDD())},
      {"LDDglobal", FloatToText(LDDglobal())},
      {"LDDterm", FloatToText(DDterm())},
      {"LDDsemester", FloatToText(DDsemester())},
      {"LDDyear", FloatToText(DDyear())},
      {"GrossOverdue", num(GrossOverDueDays())},
      {"UsingPhotos", boolText(UsingPhotos())},
      {"UsingCovers", boolText(UsingCovers())},
      {"OpSys", SVRopsys()},
      {"CPU", SVRcpu()},
      {"RAMphys", num(SVRramphys())},
      {"RAMfree", num(SVRramfree())},
      {"REBUILD", num(RebuildStatus())},
      {"Backup", num(BackupStatus())},
      {"LastBackup", FloatToText(BackupLast())},
      {"Restore", num(RestoreStatus())},
      {"LibNameMain", LibMainName()},
      {"LibNameLost", LibLostName()},
      {"LibIDLost", num(LibLostID())},
      {"LibNameOrdered", LibOrderedName()},
      {"LibIDOrdered", num(LibOrderedID())},
      {"LibNameVirtual", LibVirtualName()},
      {"LibIDVirtual", num(LibVirtualID())},
      {"LibNameWorkroom", LibWorkroomName()},
      {"LibIDWorkroom", num(LibWorkroomID())},
      {"CountLib", num(LibCount())},
      {"CountPat", num(PatCount())},
      {"CountRes", num(ResCount())},
      {"Searchable", CommaText(lists.Searchable)},
      {"SearchDetail", CommaText(lists.SearchDetail)},
      {"CopyFields", CommaText(lists.CopyFields)},
      {"BibFields", CommaText(lists.BibFields)},
      {"StopWords", CommaText(lists.StopWords)},
  };
  std::string text;
  for (const auto& [key, value] : items) {
    if (!text.empty()) text += '|';
    text += TextItem(key, value);
  }
  return text;
}

void TSvrInfo::SetText(const std::string& aValue) {
  // The first item of a name wins; names match ignoring case.
  std::map<std::string, std::string> values;
  for (const std::string& item : SplitQuotedList(aValue, '|')) {
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    values.emplace(LowerCaseASCII(item.substr(0, eq)), item.substr(eq + 1));
  }
  auto text = [&values](const char* aKey) -> std::optional<std::string> {
    auto it = values.find(LowerCaseASCII(aKey));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  auto str = [&text](const char* aKey) { return text(aKey).value_or(""); };
  auto num = [&text](const char* aKey, std::int32_t aDefault) {
    auto value = text(aKey);
    return value ? ParseInteger32(*value).value_or(aDefault) : aDefault;
  };
  auto real = [&text](const char* aKey, double aDefault) {
    auto value = text(aKey);
    return value ? ParseFloat(*value).value_or(aDefault) : aDefault;
  };
  auto flag = [&text](const char* aKey) { return StrictBool(text(aKey).value_or("")); };
  auto u16 = [](std::int32_t aValue) { return static_cast<std::uint16_t>(aValue); };
  auto u32 = [](std::int32_t aValue) { return static_cast<std::uint32_t>(aValue); };

  SetSVRiplist(str("SVRiplist"));
  SetSVRport(u16(num("SVRport", kDefaultSVRport)));
  SetXMLport(u16(num("XMLport", kDefaultXMLport)));
  SetDBport(u16(num("DBport", kDefaultDBport)));
  SetSMTPfrom(str("SMTPfrom"));
  SetSVRready(flag("SVR"));
  zClock->SetDT(real("CLOCK", NowLocal()));
  SetSCIShost(str("SCIShost"));
  SetSCISport(u16(num("SCISport", 7090)));
  SetSCISdb(str("SCISdb"));
  SetSCISid(str("SCISid"));
  SetSCISpswd(str("SCISpw"));
  SetEnforceLDD(flag("EnforceLDD"));
  const TDateTime global = real("LDDglobal", 0);
  SetLDDglobal(global);
  auto limited = [&](const char* aKey) {
    TDateTime value = real(aKey, 0);
    if (value < k1Jan1950) value = NowLocal();
    if (value > global) value = global;
    return value;
  };
  SetDDterm(limited("LDDterm"));
  SetDDsemester(limited("LDDsemester"));
  SetDDyear(limited("LDDyear"));
  SetGrossOverDueDays(num("GrossOverdue", 0));
  SetUsingPhotos(flag("UsingPhotos"));
  SetUsingCovers(flag("UsingCovers"));
  SetLibMainName(str("LibNameMain"));
  SetLibLostName(str("LibNameLost"));
  SetLibLostID(u32(num("LibIDLost", 1)));
  SetLibOrderedName(str("LibNameOrdered"));
  SetLibOrderedID(u32(num("LibIDOrdered", 2)));
  SetLibVirtualName(str("LibNameVirtual"));
  SetLibVirtualID(u32(num("LibIDVirtual", 3)));
  SetLibWorkroomName(str("LibNameWorkroom"));
  SetLibWorkroomID(u32(num("LibIDWorkroom", 4)));
  SetLibCount(num("CountLib", 4));
  SetPatCount(num("CountPat", 4));
  SetResCount(num("CountRes", 4));
  SetCopyFields(CommaItems(str("CopyFields")));
  SetBibFields(CommaItems(str("BibFields")));
  SetStopWords(CommaItems(str("StopWords")));
  SetSearchable(CommaItems(str("Searchable")));
  SetSearchDetail(CommaItems(str("SearchDetail")));
}

// ---- properties ----

std::string TSvrInfo::SVRip() const {
  std::lock_guard lock(zLock);
  return zSvrIP;
}
void TSvrInfo::SetSVRip(const std::string& aValue) {
  std::lock_guard lock(zLock);
  zSvrIP = aValue;
}

// The Communications properties only look their section up.
std::string TSvrInfo::SVRiplist() const { return xxText(kComms, "OVhosts", "", false); }
void TSvrInfo::SetSVRiplist(const std::string& aValue) { xxSetText(kComms, "OVhosts", aValue); }
std::uint16_t TSvrInfo::SVRport() const {
  return static_cast<std::uint16_t>(xxInt(kComms, "OVcomms", kDefaultSVRport, false));
}
void TSvrInfo::SetSVRport(std::uint16_t aValue) { xxSetInt(kComms, "OVcomms", aValue); }
std::uint16_t TSvrInfo::XMLport() const {
  return static_cast<std::uint16_t>(xxInt(kComms, "OVxml", kDefaultXMLport, false));
}
void TSvrInfo::SetXMLport(std::uint16_t aValue) { xxSetInt(kComms, "OVxml", aValue); }
std::uint16_t TSvrInfo::DBport() const {
  return static_cast<std::uint16_t>(xxInt(kComms, "OVdb", kDefaultDBport, false));
}
void TSvrInfo::SetDBport(std::uint16_t aValue) { xxSetInt(kComms, "OVdb", aValue); }

std::string TSvrInfo::SVRopsys() const { return xxText(kServer, "OpSys", ""); }
std::string TSvrInfo::SVRcpu() const { return xxText(kServer, "CPU", ""); }
std::string TSvrInfo::SVRver() const { return xxText(kServer, "SVR", ""); }
std::string TSvrInfo::DBver() const { return xxText(kServer, "DB", ""); }
void TSvrInfo::SetDBver(const std::string& aValue) { xxSetText(kServer, "DB", aValue); }
std::uint32_t TSvrInfo::SVRramphys() const {
  return static_cast<std::uint32_t>(xxInt(kServer, "RAMphys", 0));
}
void TSvrInfo::SetSVRramphys(std::uint32_t aValue) { xxSetInt(kServer, "RAMphys", aValue); }
std::uint32_t TSvrInfo::SVRramfree() const {
  return static_cast<std::uint32_t>(xxInt(kServer, "RAMfree", 0));
}
void TSvrInfo::SetSVRramfree(std::uint32_t aValue) { xxSetInt(kServer, "RAMfree", aValue); }

std::string TSvrInfo::SMTPfrom() const { return xxText(kSystem, "SMTPfrom", ""); }
void TSvrInfo::SetSMTPfrom(const std::string& aValue) { xxSetText(kSystem, "SMTPfrom", aValue); }
bool TSvrInfo::SVRready() const { return xxBool(kSystem, "SVRready", false); }
void TSvrInfo::SetSVRready(bool aValue) { xxSetBool(kSystem, "SVRready", aValue); }
std::int32_t TSvrInfo::ResCount() const {
  return static_cast<std::int32_t>(xxInt(kSystem, "CountRes", 0));
}
void TSvrInfo::SetResCount(std::int32_t aValue) { xxSetInt(kSystem, "CountRes", aValue); }
std::int32_t TSvrInfo::PatCount() const {
  return static_cast<std::int32_t>(xxInt(kSystem, "CountPat", 0));
}
void TSvrInfo::SetPatCount(std::int32_t aValue) { xxSetInt(kSystem, "CountPat", aValue); }
std::int32_t TSvrInfo::LibCount() const {
  return static_cast<std::int32_t>(xxInt(kSystem, "CountLib", 0));
}
void TSvrInfo::SetLibCount(std::int32_t aValue) { xxSetInt(kSystem, "CountLib", aValue); }
bool TSvrInfo::UsingPhotos() const { return xxBool(kSystem, "UsingPhotos", false); }
void TSvrInfo::SetUsingPhotos(bool aValue) { xxSetBool(kSystem, "UsingPhotos", aValue); }
bool TSvrInfo::UsingCovers() const { return xxBool(kSystem, "UsingCovers", false); }
void TSvrInfo::SetUsingCovers(bool aValue) { xxSetBool(kSystem, "UsingCovers", aValue); }
bool TSvrInfo::UsingCalendar() const { return xxBool(kSystem, "UsingCalendar", false); }
void TSvrInfo::SetUsingCalendar(bool aValue) { xxSetBool(kSystem, "UsingCalendar", aValue); }
bool TSvrInfo::StripPunctuation() const { return xxBool(kSystem, "StripPunctuation", false); }
void TSvrInfo::SetStripPunctuation(bool aValue) { xxSetBool(kSystem, "StripPunctuation", aValue); }
bool TSvrInfo::ForceUpperSubjects() const { return xxBool(kSystem, "ForceUpperSubjects", false); }
void TSvrInfo::SetForceUpperSubjects(bool aValue) {
  xxSetBool(kSystem, "ForceUpperSubjects", aValue);
}
std::int32_t TSvrInfo::ShowQRcodes() const {
  return static_cast<std::int32_t>(xxInt(kSystem, "ShowQRcodes", 0));
}
void TSvrInfo::SetShowQRcodes(std::int32_t aValue) { xxSetInt(kSystem, "ShowQRcodes", aValue); }
std::uint16_t TSvrInfo::BackupStatus() const {
  return static_cast<std::uint16_t>(xxInt(kSystem, "StatusBackup", 0));
}
void TSvrInfo::SetBackupStatus(std::uint16_t aValue) { xxSetInt(kSystem, "StatusBackup", aValue); }
std::uint16_t TSvrInfo::RestoreStatus() const {
  return static_cast<std::uint16_t>(xxInt(kSystem, "StatusRestore", 0));
}
void TSvrInfo::SetRestoreStatus(std::uint16_t aValue) {
  xxSetInt(kSystem, "StatusRestore", aValue);
}
std::uint16_t TSvrInfo::RebuildStatus() const {
  return static_cast<std::uint16_t>(xxInt(kSystem, "StatusRebuild", 0));
}
void TSvrInfo::SetRebuildStatus(std::uint16_t aValue) {
  xxSetInt(kSystem, "StatusRebuild", aValue);
}
TDateTime TSvrInfo::BackupLast() const { return xxReal(kSystem, "LastBackup", 0); }
void TSvrInfo::SetBackupLast(TDateTime aValue) { xxSetReal(kSystem, "LastBackup", aValue); }

std::string TSvrInfo::LibMainName() const { return xxText(kLibraries, "LibNameMain", "Main"); }
void TSvrInfo::SetLibMainName(const std::string& aValue) {
  xxSetText(kLibraries, "LibNameMain", aValue);
}
std::string TSvrInfo::LibLostName() const { return xxText(kLibraries, "LibNameLost", "Lost"); }
void TSvrInfo::SetLibLostName(const std::string& aValue) {
  xxSetText(kLibraries, "LibNameLost", aValue);
}
std::uint32_t TSvrInfo::LibLostID() const {
  return static_cast<std::uint32_t>(xxInt(kLibraries, "LibIDLost", 1));
}
void TSvrInfo::SetLibLostID(std::uint32_t aValue) { xxSetInt(kLibraries, "LibIDLost", aValue); }
std::string TSvrInfo::LibOrderedName() const { return xxText(kLibraries, "LibNameOrdered", ""); }
void TSvrInfo::SetLibOrderedName(const std::string& aValue) {
  xxSetText(kLibraries, "LibNameOrdered", aValue);
}
std::uint32_t TSvrInfo::LibOrderedID() const {
  return static_cast<std::uint32_t>(xxInt(kLibraries, "LibIDOrdered", 2));
}
void TSvrInfo::SetLibOrderedID(std::uint32_t aValue) {
  xxSetInt(kLibraries, "LibIDOrdered", aValue);
}
std::string TSvrInfo::LibVirtualName() const {
  return xxText(kLibraries, "LibNameVirtual", "Virtual");
}
void TSvrInfo::SetLibVirtualName(const std::string& aValue) {
  xxSetText(kLibraries, "LibNameVirtual", aValue);
}
std::uint32_t TSvrInfo::LibVirtualID() const {
  return static_cast<std::uint32_t>(xxInt(kLibraries, "LibIDVirtual", 3));
}
void TSvrInfo::SetLibVirtualID(std::uint32_t aValue) {
  xxSetInt(kLibraries, "LibIDVirtual", aValue);
}
std::string TSvrInfo::LibWorkroomName() const {
  return xxText(kLibraries, "LibNameWorkroom", "Workroom");
}
void TSvrInfo::SetLibWorkroomName(const std::string& aValue) {
  xxSetText(kLibraries, "LibNameWorkroom", aValue);
}
std::uint32_t TSvrInfo::LibWorkroomID() const {
  return static_cast<std::uint32_t>(xxInt(kLibraries, "LibIDWorkroom", 4));
}
void TSvrInfo::SetLibWorkroomID(std::uint32_t aValue) {
  xxSetInt(kLibraries, "LibIDWorkroom", aValue);
}

bool TSvrInfo::EnforceLDD() const { return xxBool(kCirculation, "LDD_Enforce", false); }
void TSvrInfo::SetEnforceLDD(bool aValue) { xxSetBool(kCirculation, "LDD_Enforce", aValue); }
std::int32_t TSvrInfo::GrossOverDueDays() const {
  return static_cast<std::int32_t>(xxInt(kCirculation, "LDD_GODD", 14));
}
void TSvrInfo::SetGrossOverDueDays(std::int32_t aValue) {
  xxSetInt(kCirculation, "LDD_GODD", aValue);
}
TDateTime TSvrInfo::LDDglobal() const { return xxReal(kCirculation, "LDD_Global", 0); }
void TSvrInfo::SetLDDglobal(TDateTime aValue) { xxSetReal(kCirculation, "LDD_Global", aValue); }
TDateTime TSvrInfo::DDterm() const { return xxReal(kCirculation, "DD_Term", 0); }
void TSvrInfo::SetDDterm(TDateTime aValue) { xxSetReal(kCirculation, "DD_Term", aValue); }
TDateTime TSvrInfo::DDsemester() const { return xxReal(kCirculation, "DD_Semester", 0); }
void TSvrInfo::SetDDsemester(TDateTime aValue) { xxSetReal(kCirculation, "DD_Semester", aValue); }
TDateTime TSvrInfo::DDyear() const { return xxReal(kCirculation, "DD_Year", 0); }
void TSvrInfo::SetDDyear(TDateTime aValue) { xxSetReal(kCirculation, "DD_Year", aValue); }

std::string TSvrInfo::SCIShost() const { return xxText(kSCIS, "Host", kSCISreadDefaultHost); }
void TSvrInfo::SetSCIShost(const std::string& aValue) { xxSetText(kSCIS, "Host", aValue); }
std::uint16_t TSvrInfo::SCISport() const {
  return static_cast<std::uint16_t>(xxInt(kSCIS, "Port", 7090));
}
void TSvrInfo::SetSCISport(std::uint16_t aValue) { xxSetInt(kSCIS, "Port", aValue); }
std::string TSvrInfo::SCISdb() const { return xxText(kSCIS, "db", "voyager"); }
void TSvrInfo::SetSCISdb(const std::string& aValue) { xxSetText(kSCIS, "db", aValue); }
std::string TSvrInfo::SCISid() const { return xxText(kSCIS, "id", ""); }
void TSvrInfo::SetSCISid(const std::string& aValue) { xxSetText(kSCIS, "id", aValue); }
std::string TSvrInfo::SCISpswd() const { return xxText(kSCIS, "pswd", ""); }
void TSvrInfo::SetSCISpswd(const std::string& aValue) { xxSetText(kSCIS, "pswd", aValue); }

std::uint16_t TSvrInfo::SIP2port() const {
  return static_cast<std::uint16_t>(xxInt(kSIP2, "Port", 7060));
}
void TSvrInfo::SetSIP2port(std::uint16_t aValue) { xxSetInt(kSIP2, "Port", aValue); }
bool TSvrInfo::SIP2enabled() const { return xxBool(kSIP2, "enabled", false); }
void TSvrInfo::SetSIP2enabled(bool aValue) { xxSetBool(kSIP2, "enabled", aValue); }
bool TSvrInfo::SIP2checkin() const { return xxBool(kSIP2, "checkin", true); }
void TSvrInfo::SetSIP2checkin(bool aValue) { xxSetBool(kSIP2, "checkin", aValue); }
bool TSvrInfo::SIP2sensitise() const { return xxBool(kSIP2, "sensitise", true); }
void TSvrInfo::SetSIP2sensitise(bool aValue) { xxSetBool(kSIP2, "sensitise", aValue); }
std::string TSvrInfo::SIP2clients() const { return xxText(kSIP2, "clients", ""); }
void TSvrInfo::SetSIP2clients(const std::string& aValue) { xxSetText(kSIP2, "clients", aValue); }

std::string TSvrInfo::ProxyHost() const { return xxText(kProxy, "Host", ""); }
void TSvrInfo::SetProxyHost(const std::string& aValue) { xxSetText(kProxy, "Host", aValue); }
std::uint16_t TSvrInfo::ProxyPort() const {
  return static_cast<std::uint16_t>(xxInt(kProxy, "Port", 0));
}
void TSvrInfo::SetProxyPort(std::uint16_t aValue) { xxSetInt(kProxy, "Port", aValue); }
std::string TSvrInfo::ProxyUser() const { return xxText(kProxy, "user", ""); }
void TSvrInfo::SetProxyUser(const std::string& aValue) { xxSetText(kProxy, "user", aValue); }
std::string TSvrInfo::ProxyPswd() const { return xxText(kProxy, "pswd", ""); }
void TSvrInfo::SetProxyPswd(const std::string& aValue) { xxSetText(kProxy, "pswd", aValue); }

std::string TSvrInfo::xxGetDispName(const std::string& aTN, const std::string& aFN) const {
  return xxText("DisplayName", aTN + "_" + aFN, aFN);
}
void TSvrInfo::xxSetDispName(const std::string& aTN, const std::string& aFN,
                             const std::string& Value) {
  xxSetText("DisplayName", aTN + "_" + aFN, Value);
}
std::string TSvrInfo::xxGetCalendar(std::uint16_t aYear) const {
  return xxText("Calendar", "Y" + std::to_string(aYear), "");
}
void TSvrInfo::xxSetCalendar(std::uint16_t aYear, const std::string& Value) {
  xxSetText("Calendar", "Y" + std::to_string(aYear), Value);
}
std::int32_t TSvrInfo::xxGetMaxDays(const std::string& aTN) const {
  return static_cast<std::int32_t>(xxInt("Default", aTN + "_Days", 0));
}
void TSvrInfo::xxSetMaxDays(const std::string& aTN, std::int32_t Value) {
  xxSetInt("Default", aTN + "_Days", Value);
}
std::int32_t TSvrInfo::xxGetMaxRes(const std::string& aTN) const {
  return static_cast<std::int32_t>(xxInt("Default", aTN + "_Res", 0));
}
void TSvrInfo::xxSetMaxRes(const std::string& aTN, std::int32_t Value) {
  xxSetInt("Default", aTN + "_Res", Value);
}
std::string TSvrInfo::xxGetPatImpMap(const std::string& aIFT) const {
  return xxText("Mapping", "PatImport_" + aIFT, "");
}
void TSvrInfo::xxSetPatImpMap(const std::string& aIFT, const std::string& Value) {
  xxSetText("Mapping", "PatImport_" + aIFT, Value);
}
std::string TSvrInfo::xxGetResImpMap(const std::string& aIFT) const {
  return xxText("Mapping", "ResImport_" + aIFT, "");
}
void TSvrInfo::xxSetResImpMap(const std::string& aIFT, const std::string& Value) {
  xxSetText("Mapping", "ResImport_" + aIFT, Value);
}

// ---- generic access ----

std::string TSvrInfo::GetStr(const std::string& aBase, const std::string& aKey,
                             std::string& aValue) {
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
  auto doc = xxDoc();
  std::unique_lock lock(XMLLock());
  XMLClearNode(XMLFindRootNode(*doc, kExternal));
}

void TSvrInfo::AddExternalEngine(const std::string& aName, std::uint16_t aType,
                                 const std::string& aIP, std::uint16_t aPort) {
  auto doc = xxDoc();
  // One exclusive hold for the lookup and the change, so two threads adding the same name
  // leave one entry.
  std::unique_lock lock(XMLLock());
  TXMLNode external = XMLEnsureNode(doc->Root(), kExternal);
  TXMLNode engine = FindEngine(external, aName);
  XMLStamp(external);
  if (!engine) {
    engine = external.append_child("Engine");
    SetChildText(engine, "Name", aName);
  }
  SetChildText(engine, "Type", std::to_string(aType));
  SetChildText(engine, "IP", aIP);
  SetChildText(engine, "Port", std::to_string(aPort));
}

bool TSvrInfo::GetExternalEngine(const std::string& aName, std::uint16_t& eType, std::string& eIP,
                                 std::uint16_t& ePort) const {
  auto doc = xxDoc();
  std::shared_lock lock(XMLLock());
  const TXMLNode engine = FindEngine(XMLFindRootNode(*doc, kExternal), aName);
  if (!engine) return false;
  auto number = [&engine](const char* aKey, std::uint16_t aDefault) {
    const auto value = ParseDecimal32(ChildText(engine, aKey));
    return value ? static_cast<std::uint16_t>(*value) : aDefault;
  };
  eType = number("Type", 1);
  const std::string ip = ChildText(engine, "IP");
  eIP = ip.empty() ? "127.0.0.1" : ip;
  ePort = number("Port", 16003);
  return true;
}

// ---- in-memory lists ----

std::string TSvrInfo::CollName(int aIndex) const {
  if (aIndex < 1 || aIndex > kCollCount) return "";
  std::lock_guard lock(zLock);
  return zLists.CollNames[aIndex - 1];
}
void TSvrInfo::SetCollName(int aIndex, const std::string& aName) {
  if (aIndex < 1 || aIndex > kCollCount) return;
  std::lock_guard lock(zLock);
  zLists.CollNames[aIndex - 1] = aName;
}

std::vector<std::string> TSvrInfo::xxList(TStringList TLists::*aList) const {
  std::lock_guard lock(zLock);
  return zLists.*aList;
}
void TSvrInfo::xxSetList(TStringList TLists::*aList, const TStringList& aValue) {
  std::lock_guard lock(zLock);
  zLists.*aList = aValue;
}

TStringList TSvrInfo::Searchable() const { return xxList(&TLists::Searchable); }
void TSvrInfo::SetSearchable(const TStringList& aList) { xxSetList(&TLists::Searchable, aList); }
TStringList TSvrInfo::SearchDetail() const { return xxList(&TLists::SearchDetail); }
void TSvrInfo::SetSearchDetail(const TStringList& aList) {
  xxSetList(&TLists::SearchDetail, aList);
}
TStringList TSvrInfo::SearchMulti() const { return xxList(&TLists::SearchMulti); }
void TSvrInfo::SetSearchMulti(const TStringList& aList) { xxSetList(&TLists::SearchMulti, aList); }
TStringList TSvrInfo::CopyFields() const { return xxList(&TLists::CopyFields); }
void TSvrInfo::SetCopyFields(const TStringList& aList) { xxSetList(&TLists::CopyFields, aList); }
TStringList TSvrInfo::BibFields() const { return xxList(&TLists::BibFields); }
void TSvrInfo::SetBibFields(const TStringList& aList) { xxSetList(&TLists::BibFields, aList); }
TStringList TSvrInfo::StopWords() const { return xxList(&TLists::StopWords); }
void TSvrInfo::SetStopWords(const TStringList& aList) { xxSetList(&TLists::StopWords, aList); }

// ---- shared record ----

namespace {
std::unique_ptr<TSvrInfo> gSharedSvrInfo;
}

TSvrInfo& SharedSvrInfo() {
  if (!gSharedSvrInfo) throw EAssertionFailed("Error : the shared server record does not exist");
  return *gSharedSvrInfo;
}
bool HasSharedSvrInfo() { return gSharedSvrInfo != nullptr; }
void SetSharedSvrInfo(std::unique_ptr<TSvrInfo> aRecord) { gSharedSvrInfo = std::move(aRecord); }

}  // namespace ov8
