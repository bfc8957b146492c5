/*
 * Defines the fixed layout of the server record: its sections, the key each typed property reads
 * with its default, what Clear writes to each key, the items of the text line, and the exchanged
 * lists. All tables are constexpr arrays. kFieldRows maps each property to its row in kKeys at
 * compile time, so Field is a plain index. The static_asserts enforce the rules the accessors rely
 * on: one row per property, read defaults only on property rows, item reads that suit their
 * property's type, and sections and lists stored in id order. The functions at the end return
 * single rows by id or whole tables as spans.
 */
#include "serverlink/ovSvrInfoTable.h"

#include <array>
#include <cstddef>

#include "serverlink/ovSvrInfo.h"
#include "serverlink/ovVariables.h"

namespace ov8::svrinfo {
namespace {

using F = TSvrField;
using K = TValueKind;
using L = TSvrList;
using R = TTextRead;
using S = TSvrSection;
using T = TSvrType;

// TValue holds {kind, number, text}. A literal keeps either the text or the number and leaves the
// other empty or zero. A string literal picks this overload over the bool one, because
// array-to-pointer conversion ranks above conversion to bool.
constexpr TValue Is(const char* aText) { return {K::vkLiteral, 0, aText}; }
// Integer defaults such as Is(7090) for the SCIS port are stored as doubles; xxGetInt casts them
// back to int64 before narrowing.
constexpr TValue Is(int aNumber) { return {K::vkLiteral, static_cast<double>(aNumber), ""}; }
constexpr TValue Is(double aNumber) { return {K::vkLiteral, aNumber, ""}; }
// Bools become 1.0 or 0.0 so that xxGetBool can compare the number with zero.
constexpr TValue Is(bool aValue) { return {K::vkLiteral, aValue ? 1.0 : 0.0, ""}; }
// A non-literal kind with no number or text attached; the value for such a kind is not held in
// these tables.
constexpr TValue Fact(TValueKind aKind) { return {aKind, 0, ""}; }
// kNone's kind cannot be vkLiteral. Rows without a property use it as their read default and still
// pass ReadDefaultsBelongToProperties.
constexpr TValue kNone{};
// As a Clear value, kAsRead makes Clear write the property's own read default, e.g. 7090 for the
// SCIS Port or "Main" for LibNameMain. The check below allows it only on property rows.
constexpr TValue kAsRead = Fact(K::vkAsRead);

// The LDD section's Semester and Year keys are both cleared to this. No property reads them; the
// due-date properties read Circulation's DD_ keys, whose read default is 0.
constexpr double k30Dec2020 = 44195.0;
// Shared by the System CopyFields key and by the CopyFields and StopWords lists.
constexpr const char* kTitleAuthorGmd = "title,author,gmd";

// {section, look-up only, appended by Clear}, in document order.
constexpr std::array kSections{
    TSectionRow{S::ssCommunications, "Communications", true, true},
    TSectionRow{S::ssServer, "Server", false, true},
    TSectionRow{S::ssSystem, "System", false, true},
    TSectionRow{S::ssLibraries, "Libraries", false, true},
    TSectionRow{S::ssLDD, "LDD", false, true},
    TSectionRow{S::ssCirculation, "Circulation", false, false},
    TSectionRow{S::ssSCIS, "SCIS", false, true},
    TSectionRow{S::ssSIP2, "SIP2", false, true},
    TSectionRow{S::ssProxy, "Proxy", false, true},
    TSectionRow{S::ssCalendar, "Calendar", false, true},
    TSectionRow{S::ssBarcode, "Barcode", false, true},
    TSectionRow{S::ssLists, "Lists", false, true},
    TSectionRow{S::ssDisplayName, "DisplayName", false, true},
    TSectionRow{S::ssDefault, "Default", false, false},
    TSectionRow{S::ssMapping, "Mapping", false, false},
    TSectionRow{S::ssExternal, "External", true, true},
};

// The calendars Clear writes: weekends closed, 92 hexadecimal digits a year.
constexpr const char* kY2013 =
    "FEFFFF1F0683C16030180CFFFFC16030180C0683C16070180C0683C16030180C06FFFF6030182C0683C16030F81F";
// Like kY2013, each of these strings is what Clear writes to the matching Y key in the Calendar
// section, which is the key xxGetCalendar builds from the year.
constexpr const char* kY2014 =
    "180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0603";
constexpr const char* kY2015 =
    "0C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C068301";
constexpr const char* kY2016 =
    "0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C120";
constexpr const char* kY2017 =
    "C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C1603018";

// {property, section, key, type, what the property reads while the key is missing, what Clear
// writes}. Clear writes a section's keys in this order.
constexpr std::array kKeys{
    TKeyRow{F::sfSVRiplist, S::ssCommunications, "OVhosts", T::stText, Is(""), Fact(K::vkHosts)},
    TKeyRow{F::sfSVRport, S::ssCommunications, "OVcomms", T::stU16, Is(kDefaultSVRport), kAsRead},
    TKeyRow{F::sfXMLport, S::ssCommunications, "OVxml", T::stU16, Is(kDefaultXMLport), kAsRead},
    TKeyRow{F::sfDBport, S::ssCommunications, "OVdb", T::stU16, Is(kDefaultDBport), kAsRead},
    TKeyRow{F::sfSVRopsys, S::ssServer, "OpSys", T::stText, Is(""), Fact(K::vkOpSys)},
    TKeyRow{F::sfSVRcpu, S::ssServer, "CPU", T::stText, Is(""), Fact(K::vkCPU)},
    TKeyRow{F::sfNone, S::ssServer, "SVRver", T::stText, kNone, Fact(K::vkBuildVersion)},
    TKeyRow{F::sfNone, S::ssServer, "DBver", T::stText, kNone, Is("?")},
    TKeyRow{F::sfSVRver, S::ssServer, "SVR", T::stText, Is(""), kNone},
    TKeyRow{F::sfDBver, S::ssServer, "DB", T::stText, Is(""), kNone},
    TKeyRow{F::sfSVRramphys, S::ssServer, "RAMphys", T::stU32, Is(0), kNone},
    TKeyRow{F::sfSVRramfree, S::ssServer, "RAMfree", T::stU32, Is(0), kNone},
    TKeyRow{F::sfNone, S::ssSystem, "CopyFields", T::stText, kNone, Is(kTitleAuthorGmd)},
    TKeyRow{F::sfSMTPfrom, S::ssSystem, "SMTPfrom", T::stText, Is(""), kAsRead},
    TKeyRow{F::sfNone, S::ssSystem, "Clock", T::stDateTime, kNone, Fact(K::vkClock)},
    TKeyRow{F::sfSVRready, S::ssSystem, "SVRready", T::stBool, Is(false), kAsRead},
    TKeyRow{F::sfResCount, S::ssSystem, "CountRes", T::stI32, Is(0), kAsRead},
    TKeyRow{F::sfPatCount, S::ssSystem, "CountPat", T::stI32, Is(0), kAsRead},
    TKeyRow{F::sfLibCount, S::ssSystem, "CountLib", T::stI32, Is(0), kNone},
    TKeyRow{F::sfUsingPhotos, S::ssSystem, "UsingPhotos", T::stBool, Is(false), Is(true)},
    TKeyRow{F::sfUsingCovers, S::ssSystem, "UsingCovers", T::stBool, Is(false), Is(true)},
    TKeyRow{F::sfUsingCalendar, S::ssSystem, "UsingCalendar", T::stBool, Is(false), kNone},
    TKeyRow{F::sfStripPunctuation, S::ssSystem, "StripPunctuation", T::stBool, Is(false), kNone},
    TKeyRow{F::sfForceUpperSubjects, S::ssSystem, "ForceUpperSubjects", T::stBool, Is(false),
            kNone},
    TKeyRow{F::sfShowQRcodes, S::ssSystem, "ShowQRcodes", T::stI32, Is(0), kNone},
    TKeyRow{F::sfBackupStatus, S::ssSystem, "StatusBackup", T::stU16, Is(0), kAsRead},
    TKeyRow{F::sfRestoreStatus, S::ssSystem, "StatusRestore", T::stU16, Is(0), kAsRead},
    TKeyRow{F::sfRebuildStatus, S::ssSystem, "StatusRebuild", T::stU16, Is(0), kAsRead},
    TKeyRow{F::sfBackupLast, S::ssSystem, "LastBackup", T::stDateTime, Is(0), Is(k1Jan1950)},
    TKeyRow{F::sfLibMainName, S::ssLibraries, "LibNameMain", T::stText, Is("Main"), kAsRead},
    TKeyRow{F::sfLibLostName, S::ssLibraries, "LibNameLost", T::stText, Is("Lost"), kAsRead},
    TKeyRow{F::sfLibLostID, S::ssLibraries, "LibIDLost", T::stU32, Is(1), kAsRead},
    TKeyRow{F::sfLibOrderedName, S::ssLibraries, "LibNameOrdered", T::stText, Is(""),
            Is("Ordered")},
    TKeyRow{F::sfLibOrderedID, S::ssLibraries, "LibIDOrdered", T::stU32, Is(2), kAsRead},
    TKeyRow{F::sfLibVirtualName, S::ssLibraries, "LibNameVirtual", T::stText, Is("Virtual"),
            kAsRead},
    TKeyRow{F::sfLibVirtualID, S::ssLibraries, "LibIDVirtual", T::stU32, Is(3), kAsRead},
    TKeyRow{F::sfLibWorkroomName, S::ssLibraries, "LibNameWorkroom", T::stText, Is("Workroom"),
            kAsRead},
    TKeyRow{F::sfLibWorkroomID, S::ssLibraries, "LibIDWorkroom", T::stU32, Is(4), kAsRead},
    TKeyRow{F::sfNone, S::ssLDD, "Enforce", T::stBool, kNone, Is(true)},
    TKeyRow{F::sfNone, S::ssLDD, "Global", T::stDateTime, kNone, Is(k1Jan1950)},
    TKeyRow{F::sfNone, S::ssLDD, "Term", T::stDateTime, kNone, Fact(K::vkYearEnd)},
    TKeyRow{F::sfNone, S::ssLDD, "Semester", T::stDateTime, kNone, Is(k30Dec2020)},
    TKeyRow{F::sfNone, S::ssLDD, "Year", T::stDateTime, kNone, Is(k30Dec2020)},
    TKeyRow{F::sfNone, S::ssLDD, "GODD", T::stI32, kNone, Is(14)},
    TKeyRow{F::sfEnforceLDD, S::ssCirculation, "LDD_Enforce", T::stBool, Is(false), kNone},
    TKeyRow{F::sfGrossOverDueDays, S::ssCirculation, "LDD_GODD", T::stI32, Is(14), kNone},
    TKeyRow{F::sfLDDglobal, S::ssCirculation, "LDD_Global", T::stDateTime, Is(0), kNone},
    TKeyRow{F::sfDDterm, S::ssCirculation, "DD_Term", T::stDateTime, Is(0), kNone},
    TKeyRow{F::sfDDsemester, S::ssCirculation, "DD_Semester", T::stDateTime, Is(0), kNone},
    TKeyRow{F::sfDDyear, S::ssCirculation, "DD_Year", T::stDateTime, Is(0), kNone},
    TKeyRow{F::sfSCIShost, S::ssSCIS, "Host", T::stText, Is(kSCISreadDefaultHost),
            Is(kSCISdefaultHost)},
    TKeyRow{F::sfSCISport, S::ssSCIS, "Port", T::stU16, Is(7090), kAsRead},
    TKeyRow{F::sfSCISdb, S::ssSCIS, "db", T::stText, Is("voyager"), kAsRead},
    TKeyRow{F::sfSCISid, S::ssSCIS, "id", T::stText, Is(""), kAsRead},
    TKeyRow{F::sfSCISpswd, S::ssSCIS, "pswd", T::stText, Is(""), kAsRead},
    TKeyRow{F::sfSIP2port, S::ssSIP2, "Port", T::stU16, Is(7060), kAsRead},
    TKeyRow{F::sfSIP2enabled, S::ssSIP2, "enabled", T::stBool, Is(false), kAsRead},
    TKeyRow{F::sfSIP2checkin, S::ssSIP2, "checkin", T::stBool, Is(true), kAsRead},
    TKeyRow{F::sfSIP2sensitise, S::ssSIP2, "sensitise", T::stBool, Is(true), kAsRead},
    TKeyRow{F::sfSIP2clients, S::ssSIP2, "clients", T::stText, Is(""), Is("127.0.0.1")},
    TKeyRow{F::sfProxyHost, S::ssProxy, "Host", T::stText, Is(""), kAsRead},
    TKeyRow{F::sfProxyPort, S::ssProxy, "Port", T::stU16, Is(0), Is(8080)},
    TKeyRow{F::sfProxyUser, S::ssProxy, "user", T::stText, Is(""), kAsRead},
    TKeyRow{F::sfProxyPswd, S::ssProxy, "pswd", T::stText, Is(""), kAsRead},
    TKeyRow{F::sfNone, S::ssCalendar, "Y2013", T::stText, kNone, Is(kY2013)},
    TKeyRow{F::sfNone, S::ssCalendar, "Y2014", T::stText, kNone, Is(kY2014)},
    TKeyRow{F::sfNone, S::ssCalendar, "Y2015", T::stText, kNone, Is(kY2015)},
    TKeyRow{F::sfNone, S::ssCalendar, "Y2016", T::stText, kNone, Is(kY2016)},
    TKeyRow{F::sfNone, S::ssCalendar, "Y2017", T::stText, kNone, Is(kY2017)},
    TKeyRow{F::sfNone, S::ssBarcode, "resource", T::stI32, kNone, Is(1)},
    TKeyRow{F::sfNone, S::ssBarcode, "patron", T::stI32, kNone, Is(1)},
};

// {name in the line, property, how setting the line reads it, its own default}, in line order.
// The exchanged lists follow, named by their keys.
constexpr std::array kTextItems{
    TTextItem{"SVRiplist", F::sfSVRiplist, R::trProperty},
    TTextItem{"SVRport", F::sfSVRport, R::trProperty},
    TTextItem{"XMLport", F::sfXMLport, R::trProperty},
    TTextItem{"DBport", F::sfDBport, R::trProperty},
    TTextItem{"VerSVR", F::sfSVRver, R::trNotRead},
    TTextItem{"VerDB", F::sfDBver, R::trNotRead},
    TTextItem{"SMTPfrom", F::sfSMTPfrom, R::trProperty},
    TTextItem{"SVR", F::sfSVRready, R::trStrictBool},
    TTextItem{"CLOCK", F::sfNone, R::trClock},
    TTextItem{"SCIShost", F::sfSCIShost, R::trProperty},
    TTextItem{"SCISport", F::sfSCISport, R::trProperty},
    TTextItem{"SCISdb", F::sfSCISdb, R::trProperty},
    TTextItem{"SCISid", F::sfSCISid, R::trProperty},
    TTextItem{"SCISpw", F::sfSCISpswd, R::trProperty},
    TTextItem{"EnforceLDD", F::sfEnforceLDD, R::trStrictBool},
    TTextItem{"LDDglobal", F::sfLDDglobal, R::trBound},
    TTextItem{"LDDterm", F::sfDDterm, R::trLimited},
    TTextItem{"LDDsemester", F::sfDDsemester, R::trLimited},
    TTextItem{"LDDyear", F::sfDDyear, R::trLimited},
    TTextItem{"GrossOverdue", F::sfGrossOverDueDays, R::trGiven, 0},
    TTextItem{"UsingPhotos", F::sfUsingPhotos, R::trStrictBool},
    TTextItem{"UsingCovers", F::sfUsingCovers, R::trStrictBool},
    TTextItem{"OpSys", F::sfSVRopsys, R::trNotRead},
    TTextItem{"CPU", F::sfSVRcpu, R::trNotRead},
    TTextItem{"RAMphys", F::sfSVRramphys, R::trNotRead},
    TTextItem{"RAMfree", F::sfSVRramfree, R::trNotRead},
    TTextItem{"REBUILD", F::sfRebuildStatus, R::trNotRead},
    TTextItem{"Backup", F::sfBackupStatus, R::trNotRead},
    TTextItem{"LastBackup", F::sfBackupLast, R::trNotRead},
    TTextItem{"Restore", F::sfRestoreStatus, R::trNotRead},
    TTextItem{"LibNameMain", F::sfLibMainName, R::trProperty},
    TTextItem{"LibNameLost", F::sfLibLostName, R::trProperty},
    TTextItem{"LibIDLost", F::sfLibLostID, R::trProperty},
    TTextItem{"LibNameOrdered", F::sfLibOrderedName, R::trProperty},
    TTextItem{"LibIDOrdered", F::sfLibOrderedID, R::trProperty},
    TTextItem{"LibNameVirtual", F::sfLibVirtualName, R::trProperty},
    TTextItem{"LibIDVirtual", F::sfLibVirtualID, R::trProperty},
    TTextItem{"LibNameWorkroom", F::sfLibWorkroomName, R::trProperty},
    TTextItem{"LibIDWorkroom", F::sfLibWorkroomID, R::trProperty},
    TTextItem{"CountLib", F::sfLibCount, R::trGiven, 4},
    TTextItem{"CountPat", F::sfPatCount, R::trGiven, 4},
    TTextItem{"CountRes", F::sfResCount, R::trGiven, 4},
};

// {list, key, what Clear sets, carried by the XML and text forms}.
constexpr std::array kLists{
    TListRow{L::slSearchable, "Searchable",
             "dewey,title,author,gmd,series,subject,subtitle,respillus,notes", true},
    TListRow{L::slSearchDetail, "SearchDetail",
             "dewey,title,author,gmd,series,subject,respillus,isbn,edition,barcode,subtitle,"
             "publisher,pubplace,pubdate,extent,condition,acqsup,acqprice,user1,user2,url,notes",
             true},
    TListRow{L::slSearchMulti, "SearchMulti", nullptr, false},
    TListRow{L::slCopyFields, "CopyFields", kTitleAuthorGmd, true},
    TListRow{L::slBibFields, "BibFields",
             "title,author,publisher,pubplace,pubdate,edition,dewey,notes", true},
    TListRow{L::slStopWords, "StopWords", kTitleAuthorGmd, true},
};

// Each property's row, found at compile time.
constexpr auto kFieldRows = [] {
  // Every slot starts at kKeys.size(), one past the last row, so a property without a row would
  // point off the end. EveryFieldHasOneRow below rules that out at compile time.
  std::array<std::size_t, kFieldCount> rows{};
  rows.fill(kKeys.size());
  // kKeys is grouped by section in Clear's write order, not by field id, hence this map. Rows with
  // sfNone are skipped; those are keys Clear writes but no property reads, such as Server's
  // SVRver. sfSVRiplist, at index 0, gets rows[sfSVRiplist] = 0.
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i].Id != F::sfNone) rows[static_cast<std::size_t>(kKeys[i].Id)] = i;
  }
  return rows;
}();

constexpr bool EveryFieldHasOneRow() {
  // seen counts the rows for each property. A count of 0 means no row and 2 means a duplicate row,
  // and either one fails the assert.
  std::array<int, kFieldCount> seen{};
  for (const TKeyRow& row : kKeys) {
    if (row.Id != F::sfNone) ++seen[static_cast<std::size_t>(row.Id)];
  }
  for (int count : seen) {
    if (count != 1) return false;
  }
  return true;
}
static_assert(EveryFieldHasOneRow());

// A read default belongs to a property, and only a property's key can be cleared to it.
constexpr bool ReadDefaultsBelongToProperties() {
  for (const TKeyRow& row : kKeys) {
    // A row's read default must be a literal exactly when the row has a property. A property row
    // with a kNone or Fact read fails, and so does a key-only row with a literal read.
    if ((row.Id != F::sfNone) != (row.Read.Kind == K::vkLiteral)) return false;
    // vkAsRead needs a property's literal read default to write, so key-only rows may not use it.
    if (row.Cleared.Kind == K::vkAsRead && row.Id == F::sfNone) return false;
  }
  return true;
}
static_assert(ReadDefaultsBelongToProperties());

// Returns the type of the first row for aId, or stText when no row matches.
constexpr TSvrType FieldType(TSvrField aId) {
  for (const TKeyRow& row : kKeys) {
    if (row.Id == aId) return row.Type;
  }
  return T::stText;
}

// Each way of reading an item suits its property's type.
constexpr bool TextItemsSuitTheirProperties() {
  for (const TTextItem& item : kTextItems) {
    // CLOCK is the only item without a property. An item with trClock and a property fails, and so
    // does an item with no property and any other read.
    const bool clock = item.Read == R::trClock;
    if (clock != (item.Field == F::sfNone)) return false;
    // trNotRead items are not read when the line is set, so their property's type is not checked.
    if (clock || item.Read == R::trNotRead) continue;
    const TSvrType type = FieldType(item.Field);
    // The equality holds both ways. A bool property must use trStrictBool, and trStrictBool suits
    // only bool properties, so trProperty or trGiven on a bool fails.
    if ((item.Read == R::trStrictBool) != (type == T::stBool)) return false;
    const bool dated = item.Read == R::trBound || item.Read == R::trLimited;
    // trBound and trLimited need date-time properties, as LDD_Global and DD_Term through DD_Year
    // are. trProperty and trGiven items of any non-bool type pass.
    if (dated && type != T::stDateTime) return false;
  }
  return true;
}
static_assert(TextItemsSuitTheirProperties());

template <typename TRow, std::size_t N>
constexpr bool InIdOrder(const std::array<TRow, N>& aRows) {
  // Row i must carry the id whose numeric value is i. This is what lets lookups index these arrays
  // by id directly.
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(aRows[i].Id) != i) return false;
  }
  return true;
}
// kKeys is not checked this way, since it is reached through kFieldRows instead.
static_assert(InIdOrder(kSections));
// The size check also ties kListCount to the table, so a list count that differs from the number
// of rows fails to compile.
static_assert(InIdOrder(kLists) && kLists.size() == kListCount);

}  // namespace

// The enum value is the array index, as InIdOrder(kSections) checks.
const TSectionRow& Section(TSvrSection aId) { return kSections[static_cast<std::size_t>(aId)]; }
// The span views a static array, so it stays valid for the whole program.
std::span<const TSectionRow> Sections() { return kSections; }
// Two steps: kFieldRows gives the row index for the property, then kKeys gives the row. For
// example, sfSVRport resolves to index 1, the OVcomms row in Communications.
const TKeyRow& Field(TSvrField aId) { return kKeys[kFieldRows[static_cast<std::size_t>(aId)]]; }
// Rows come in the order Clear writes them, including the key-only rows with sfNone.
std::span<const TKeyRow> Keys() { return kKeys; }
// Items come in line order. trGiven items also carry their own default, such as 4 for CountLib,
// CountPat and CountRes and 0 for GrossOverdue.
std::span<const TTextItem> TextItems() { return kTextItems; }
// SearchMulti is the only list with no Clear value (nullptr) and the only one not carried by the
// XML and text forms.
std::span<const TListRow> Lists() { return kLists; }

}  // namespace ov8::svrinfo
