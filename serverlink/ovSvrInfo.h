#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Utility/ocDateTime.h"
#include "Utility/ocSystemClock.h"
#include "Utility/ocXMLutils.h"
#include "platform/Env.h"
#include "platform/FileSystem.h"
#include "serverlink/ovSvrInfoTable.h"

namespace ov8 {

using TStringList = std::vector<std::string>;

// What the system knows about the library server: its configuration document (root "root",
// sections as children, keys as their children holding text), a few in-memory lists, and the
// address at which the server was last asked.
//
// Reads of a missing key, or of text that does not convert, give the property's default. A
// property finds its section by name (ignoring case) and appends it empty when it is missing,
// also on a read; the Communications properties and the External engine operations only look
// their section up (a read of a missing section adds nothing). Every write stamps the root's
// "changed" attribute.
//
// Thread safety: the document is replaced copy-on-write. Clear, CopyFrom, SetXML and
// LoadFromCFG build the new document aside and then swap it in; a reader holds on to the
// document it started with, so it sees the old content or the new, never a mixture, and never
// a freed node. Changes inside the current document (single values, section creation, the
// engine operations) are serialised by XMLLock. Any number of threads may read and write
// properties at once; a write that races with a replacement may land in the document being
// replaced and be lost. The in-memory lists have a lock of their own. Nodes returned by
// yyBaseNode are valid until the document is next replaced.
//
// The record's clock (OVclock) ticks on the thread that created the record; read and set it
// on that thread only.
class TSvrInfo final {
 public:
  static constexpr int kCollCount = 32;

  // An empty document, the clock and the lists, then Clear. The record's files and the
  // computer facts it fills in come from aEnv, which outlives it.
  explicit TSvrInfo(platform::Env& aEnv);
  ~TSvrInfo();
  TSvrInfo(const TSvrInfo&) = delete;
  TSvrInfo& operator=(const TSvrInfo&) = delete;

  // The default document (every section and key in order), the clock set to now, the lists
  // and collection names reset.
  void Clear();
  // The document becomes a deep copy of aSrc's root content (attributes and children); the
  // root stays "root". Lists, names, the clock and SVRip are not touched. A source without a
  // root gives an empty root.
  void CopyFrom(const TXMLDocument& aSrc);
  // The section element aSI, appended empty under the root when it is missing.
  TXMLNode yyBaseNode(const std::string& aSI);

  // The XML form: reading writes the Lists section (comma texts) into the document and gives
  // the whole document's text; writing replaces the document (raises EOV8Error, changing
  // nothing, when the text is not well-formed) and reads the Lists section back (SearchMulti
  // excepted).
  std::string XML();
  void SetXML(const std::string& aValue);

  // The key=value form, items joined by "|"; read from one document even while it is replaced.
  // Setting it applies the keys in order and raises
  // EOV8Error "'<text>' is not a valid boolean value" when SVR, EnforceLDD, UsingPhotos or
  // UsingCovers is missing or not a Boolean; the values set before stay set.
  std::string Text() const;
  void SetText(const std::string& aValue);

  // The file form: the document (with the Lists section joined by the character 30) as XML
  // text. Save raises EOV8Error when the file cannot be written; Load raises when the file is
  // not well-formed and gives an empty root when it does not exist.
  void SaveToCFG(const std::string& aCFGfile);
  void LoadFromCFG(const std::string& aCFGfile);

  // The address at which the server was last asked; not part of the document.
  std::string SVRip() const;
  void SetSVRip(const std::string& aValue);

  // Communications.
  std::string SVRiplist() const;
  void SetSVRiplist(const std::string& aValue);
  std::uint16_t SVRport() const;
  void SetSVRport(std::uint16_t aValue);
  std::uint16_t XMLport() const;
  void SetXMLport(std::uint16_t aValue);
  std::uint16_t DBport() const;
  void SetDBport(std::uint16_t aValue);

  // Server.
  std::string SVRopsys() const;
  std::string SVRcpu() const;
  std::string SVRver() const;
  std::string DBver() const;
  void SetDBver(const std::string& aValue);
  std::uint32_t SVRramphys() const;
  void SetSVRramphys(std::uint32_t aValue);
  std::uint32_t SVRramfree() const;
  void SetSVRramfree(std::uint32_t aValue);

  // System.
  std::string SMTPfrom() const;
  void SetSMTPfrom(const std::string& aValue);
  bool SVRready() const;
  void SetSVRready(bool aValue);
  std::int32_t ResCount() const;
  void SetResCount(std::int32_t aValue);
  std::int32_t PatCount() const;
  void SetPatCount(std::int32_t aValue);
  std::int32_t LibCount() const;
  void SetLibCount(std::int32_t aValue);
  bool UsingPhotos() const;
  void SetUsingPhotos(bool aValue);
  bool UsingCovers() const;
  void SetUsingCovers(bool aValue);
  bool UsingCalendar() const;
  void SetUsingCalendar(bool aValue);
  bool StripPunctuation() const;
  void SetStripPunctuation(bool aValue);
  bool ForceUpperSubjects() const;
  void SetForceUpperSubjects(bool aValue);
  std::int32_t ShowQRcodes() const;
  void SetShowQRcodes(std::int32_t aValue);
  std::uint16_t BackupStatus() const;
  void SetBackupStatus(std::uint16_t aValue);
  std::uint16_t RestoreStatus() const;
  void SetRestoreStatus(std::uint16_t aValue);
  std::uint16_t RebuildStatus() const;
  void SetRebuildStatus(std::uint16_t aValue);
  TDateTime BackupLast() const;
  void SetBackupLast(TDateTime aValue);

  // Libraries. LibMainID has no element and is always 0.
  std::string LibMainName() const;
  void SetLibMainName(const std::string& aValue);
  std::uint32_t LibMainID() const { return 0; }
  std::string LibLostName() const;
  void SetLibLostName(const std::string& aValue);
  std::uint32_t LibLostID() const;
  void SetLibLostID(std::uint32_t aValue);
  std::string LibOrderedName() const;
  void SetLibOrderedName(const std::string& aValue);
  std::uint32_t LibOrderedID() const;
  void SetLibOrderedID(std::uint32_t aValue);
  std::string LibVirtualName() const;
  void SetLibVirtualName(const std::string& aValue);
  std::uint32_t LibVirtualID() const;
  void SetLibVirtualID(std::uint32_t aValue);
  std::string LibWorkroomName() const;
  void SetLibWorkroomName(const std::string& aValue);
  std::uint32_t LibWorkroomID() const;
  void SetLibWorkroomID(std::uint32_t aValue);

  // Circulation.
  bool EnforceLDD() const;
  void SetEnforceLDD(bool aValue);
  std::int32_t GrossOverDueDays() const;
  void SetGrossOverDueDays(std::int32_t aValue);
  TDateTime LDDglobal() const;
  void SetLDDglobal(TDateTime aValue);
  TDateTime DDterm() const;
  void SetDDterm(TDateTime aValue);
  TDateTime DDsemester() const;
  void SetDDsemester(TDateTime aValue);
  TDateTime DDyear() const;
  void SetDDyear(TDateTime aValue);

  // SCIS.
  std::string SCIShost() const;
  void SetSCIShost(const std::string& aValue);
  std::uint16_t SCISport() const;
  void SetSCISport(std::uint16_t aValue);
  std::string SCISdb() const;
  void SetSCISdb(const std::string& aValue);
  std::string SCISid() const;
  void SetSCISid(const std::string& aValue);
  std::string SCISpswd() const;
  void SetSCISpswd(const std::string& aValue);

  // SIP2.
  std::uint16_t SIP2port() const;
  void SetSIP2port(std::uint16_t aValue);
  bool SIP2enabled() const;
  void SetSIP2enabled(bool aValue);
  bool SIP2checkin() const;
  void SetSIP2checkin(bool aValue);
  bool SIP2sensitise() const;
  void SetSIP2sensitise(bool aValue);
  std::string SIP2clients() const;
  void SetSIP2clients(const std::string& aValue);

  // Proxy.
  std::string ProxyHost() const;
  void SetProxyHost(const std::string& aValue);
  std::uint16_t ProxyPort() const;
  void SetProxyPort(std::uint16_t aValue);
  std::string ProxyUser() const;
  void SetProxyUser(const std::string& aValue);
  std::string ProxyPswd() const;
  void SetProxyPswd(const std::string& aValue);

  // Indexed values: DisplayName/<aTN>_<aFN> (default aFN), Calendar/Y<aYear>,
  // Default/<aTN>_Days and _Res, Mapping/PatImport_<aIFT> and ResImport_<aIFT>.
  std::string xxGetDispName(const std::string& aTN, const std::string& aFN) const;
  void xxSetDispName(const std::string& aTN, const std::string& aFN, const std::string& Value);
  std::string xxGetCalendar(std::uint16_t aYear) const;
  void xxSetCalendar(std::uint16_t aYear, const std::string& Value);
  std::int32_t xxGetMaxDays(const std::string& aTN) const;
  void xxSetMaxDays(const std::string& aTN, std::int32_t Value);
  std::int32_t xxGetMaxRes(const std::string& aTN) const;
  void xxSetMaxRes(const std::string& aTN, std::int32_t Value);
  std::string xxGetPatImpMap(const std::string& aIFT) const;
  void xxSetPatImpMap(const std::string& aIFT, const std::string& Value);
  std::string xxGetResImpMap(const std::string& aIFT) const;
  void xxSetResImpMap(const std::string& aIFT, const std::string& Value);

  // Any section and key. Each getter takes aValue as the default, stores the value read in it
  // and returns it. The section is created when missing.
  std::string GetStr(const std::string& aBase, const std::string& aKey, std::string& aValue);
  void SetStr(const std::string& aBase, const std::string& aKey, const std::string& aValue);
  std::int32_t GetInt(const std::string& aBase, const std::string& aKey, std::int32_t& aValue);
  void SetInt(const std::string& aBase, const std::string& aKey, std::int32_t aValue);
  float GetReal(const std::string& aBase, const std::string& aKey, float& aValue);
  void SetReal(const std::string& aBase, const std::string& aKey, float aValue);
  bool GetBool(const std::string& aBase, const std::string& aKey, bool& aValue);
  void SetBool(const std::string& aBase, const std::string& aKey, bool aValue);
  // A list stored as one text, the items joined by the character 30 (an item holding it or a
  // double quote in double quotes). GetList replaces aList's items.
  void GetList(const std::string& aBase, const std::string& aKey, std::vector<std::string>& aList);
  void SetList(const std::string& aBase, const std::string& aKey,
               const std::vector<std::string>& aList);

  // External engines: one "Engine" element (Name, Type, IP, Port) per engine in the External
  // section. Names match ignoring the case of A to Z.
  void ClearExternalEngines();
  // Adds the engine, or updates the entry of that name (which keeps its Name as first written).
  void AddExternalEngine(const std::string& aName, std::uint16_t aType, const std::string& aIP,
                         std::uint16_t aPort);
  // False, leaving the three values unchanged, when there is no entry of that name.
  bool GetExternalEngine(const std::string& aName, std::uint16_t& eType, std::string& eIP,
                         std::uint16_t& ePort) const;

  // The record's clock; exchanged as System/Clock and as CLOCK in the text form.
  TClock& OVclock() { return *zClock; }

  // Collection names 1..32 (out of range: empty text / ignored) and the field-name lists.
  std::string CollName(int aIndex) const;
  void SetCollName(int aIndex, const std::string& aName);
  std::vector<std::string> Searchable() const;
  void SetSearchable(const std::vector<std::string>& aList);
  std::vector<std::string> SearchDetail() const;
  void SetSearchDetail(const std::vector<std::string>& aList);
  std::vector<std::string> SearchMulti() const;
  void SetSearchMulti(const std::vector<std::string>& aList);
  std::vector<std::string> CopyFields() const;
  void SetCopyFields(const std::vector<std::string>& aList);
  std::vector<std::string> BibFields() const;
  void SetBibFields(const std::vector<std::string>& aList);
  std::vector<std::string> StopWords() const;
  void SetStopWords(const std::vector<std::string>& aList);

  // The current document (for reading it whole; replacing the record's document does not
  // change a document already taken).
  std::shared_ptr<const TXMLDocument> Document() const;

 private:
  using TListForm = svrinfo::TListForm;
  struct TLists {
    std::array<std::string, kCollCount> CollNames;
    std::array<TStringList, svrinfo::kListCount> Items;  // indexed by svrinfo::TSvrList
  };

  std::shared_ptr<TXMLDocument> xxDoc() const;
  void xxReplace(std::shared_ptr<TXMLDocument> aDocument);
  // The section of aDoc; created when aCreate, else possibly none.
  TXMLNode xxSection(const TXMLDocument& aDoc, const std::string& aName, bool aCreate) const;
  // The section for a read (created unless the section is look-up only) or a write (created).
  TXMLNode xxReadSection(const TXMLDocument& aDoc, svrinfo::TSvrSection aSection) const;
  TXMLNode xxWriteSection(const TXMLDocument& aDoc, svrinfo::TSvrSection aSection) const;
  // Writes the value Clear gives aRow into aSection, when it gives one.
  void xxWriteCleared(TXMLNode aSection, const svrinfo::TKeyRow& aRow) const;

  // A key of a section of the current document, aDefault when it is missing.
  std::string xxText(svrinfo::TSvrSection aSection, const std::string& aKey,
                     const std::string& aDefault) const;
  std::int64_t xxInt(svrinfo::TSvrSection aSection, const std::string& aKey,
                     std::int64_t aDefault) const;
  void xxSetText(svrinfo::TSvrSection aSection, const std::string& aKey, const std::string& aValue);
  void xxSetInt(svrinfo::TSvrSection aSection, const std::string& aKey, std::int64_t aValue);

  // A property's key, read with the default of its row; integers are cut to the row's type.
  std::string xxGetText(svrinfo::TSvrField aField) const;
  std::int64_t xxGetInt(svrinfo::TSvrField aField) const;
  template <typename T>
  T xxGet(svrinfo::TSvrField aField) const {
    return static_cast<T>(xxGetInt(aField));
  }
  bool xxGetBool(svrinfo::TSvrField aField) const;
  double xxGetReal(svrinfo::TSvrField aField) const;
  void xxSetText(svrinfo::TSvrField aField, const std::string& aValue);
  void xxSetInt(svrinfo::TSvrField aField, std::int64_t aValue);
  void xxSetBool(svrinfo::TSvrField aField, bool aValue);
  void xxSetReal(svrinfo::TSvrField aField, double aValue);

  TStringList xxList(svrinfo::TSvrList aList) const;
  void xxSetList(svrinfo::TSvrList aList, const TStringList& aValue);
  TLists xxListsCopy() const;
  void xxResetLists();
  void xxWriteLists(TListForm aForm);
  void xxReadLists(TListForm aForm);

  // The text form's line, read from the current document.
  std::string xxTextLine() const;
  std::string xxFieldText(svrinfo::TSvrField aField) const;
  // Sets one item of a text line; aBound carries the date later items are limited to.
  void xxApplyTextItem(const svrinfo::TTextItem& aItem, const std::optional<std::string>& aValue,
                       TDateTime& aBound);

  mutable std::mutex zDocLock;         // guards the pointer zXML only
  std::shared_ptr<TXMLDocument> zXML;  // replaced whole, never changed structurally in place
                                       // except under XMLLock
  mutable std::mutex zLock;            // guards zSvrIP and zLists
  std::string zSvrIP;
  std::unique_ptr<TClock> zClock;
  platform::Env& zEnv;
  TLists zLists;
};

// The catalogue service's host names: the one Clear writes and the SCIShost read default.
inline constexpr const char* kSCISdefaultHost = "z3950.catalogue.example.net";
inline constexpr const char* kSCISreadDefaultHost = "catalogue.example.net";

// The process-wide shared server record, created by the shared start-up (ServerLinkStartup)
// and released at its end. Raises EAssertionFailed while there is none.
TSvrInfo& SharedSvrInfo();
bool HasSharedSvrInfo();
// Installs aRecord as the shared record (nullptr releases it). Not safe while other threads
// use the shared record.
void SetSharedSvrInfo(std::unique_ptr<TSvrInfo> aRecord);

}  // namespace ov8
