#pragma once

// The layout of the server record, written down once: its sections in document order, each
// key with its type, the value its property reads while the key is missing and the value Clear
// writes; the items of the text form; and the in-memory lists that the Lists section carries.
// TSvrInfo's properties, Clear, the text form and the list forms walk these tables, so a key's
// name and defaults appear nowhere else.

#include <cstdint>
#include <span>

namespace ov8::svrinfo {

enum class TSvrSection : std::uint8_t {
  ssCommunications,
  ssServer,
  ssSystem,
  ssLibraries,
  ssLDD,
  ssCirculation,
  ssSCIS,
  ssSIP2,
  ssProxy,
  ssCalendar,
  ssBarcode,
  ssLists,
  ssDisplayName,
  ssDefault,
  ssMapping,
  ssExternal,
};

struct TSectionRow {
  TSvrSection Id;
  const char* Name;
  // A read through a property only looks the section up, adding nothing when it is missing; a
  // write still creates it.
  bool LookUpOnly;
  // Clear appends the section, in this table's order, with the keys it writes.
  bool Cleared;
};

// The keys that properties read and write, named after their properties.
enum class TSvrField : std::uint8_t {
  sfSVRiplist,
  sfSVRport,
  sfXMLport,
  sfDBport,
  sfSVRopsys,
  sfSVRcpu,
  sfSVRver,
  sfDBver,
  sfSVRramphys,
  sfSVRramfree,
  sfSMTPfrom,
  sfSVRready,
  sfResCount,
  sfPatCount,
  sfLibCount,
  sfUsingPhotos,
  sfUsingCovers,
  sfUsingCalendar,
  sfStripPunctuation,
  sfForceUpperSubjects,
  sfShowQRcodes,
  sfBackupStatus,
  sfRestoreStatus,
  sfRebuildStatus,
  sfBackupLast,
  sfLibMainName,
  sfLibLostName,
  sfLibLostID,
  sfLibOrderedName,
  sfLibOrderedID,
  sfLibVirtualName,
  sfLibVirtualID,
  sfLibWorkroomName,
  sfLibWorkroomID,
  sfEnforceLDD,
  sfGrossOverDueDays,
  sfLDDglobal,
  sfDDterm,
  sfDDsemester,
  sfDDyear,
  sfSCIShost,
  sfSCISport,
  sfSCISdb,
  sfSCISid,
  sfSCISpswd,
  sfSIP2port,
  sfSIP2enabled,
  sfSIP2checkin,
  sfSIP2sensitise,
  sfSIP2clients,
  sfProxyHost,
  sfProxyPort,
  sfProxyUser,
  sfProxyPswd,
  sfNone,  // a key no property reads; also the count of the others
};
inline constexpr int kFieldCount = static_cast<int>(TSvrField::sfNone);

// How a value is written: texts unchanged, integers in decimal (an integer is cut to its type's
// range on every read and write), Booleans "1" and "0", date-times as real numbers of days.
enum class TSvrType : std::uint8_t { stText, stU16, stU32, stI32, stBool, stDateTime };

// Where a value given by the table comes from.
enum class TValueKind : std::uint8_t {
  vkNone,          // there is none
  vkLiteral,       // Number or Text below
  vkAsRead,        // what the key's property reads while the key is missing
  vkHosts,         // this machine's IPv4 addresses, comma-separated
  vkOpSys,         // the operating-system description
  vkCPU,           // the processor description
  vkBuildVersion,  // this program's build version
  vkClock,         // the record's clock
  vkYearEnd,       // 30 December of the clock's year
};

struct TValue {
  TValueKind Kind = TValueKind::vkNone;
  double Number = 0;      // integers, Booleans (1 or 0) and date-times
  const char* Text = "";  // texts
};

struct TKeyRow {
  TSvrField Id;  // sfNone: no property reads it
  TSvrSection Section;
  const char* Key;
  TSvrType Type;
  TValue Read;     // what the property reads while the key is missing or does not convert
  TValue Cleared;  // what Clear writes; none: Clear leaves the key out
};

// How setting the text form treats an item.
enum class TTextRead : std::uint8_t {
  trNotRead,     // written by the text form only
  trProperty,    // missing or not a number: the property's read default; a text: empty
  trGiven,       // missing or not a number: Default below
  trStrictBool,  // the strict Boolean conversion; a missing or other value is an error
  trBound,       // trProperty; the later trLimited dates of the same text are limited to it
  trLimited,     // trProperty, then a date before 1 January 1950 becomes now and a date after
                 // the trBound one becomes that
  trClock,       // the record's clock (no key); missing: now
};

struct TTextItem {
  const char* Name;
  TSvrField Field;
  TTextRead Read;
  std::int32_t Default = 0;
};

enum class TSvrList : std::uint8_t {
  slSearchable,
  slSearchDetail,
  slSearchMulti,
  slCopyFields,
  slBibFields,
  slStopWords,
};
inline constexpr int kListCount = 6;

struct TListRow {
  TSvrList Id;
  // Its key in the Lists section and its name in the text form.
  const char* Key;
  // What Clear sets, as comma text; none: Clear leaves the list as it is.
  const char* Cleared;
  // Carried by the XML and text forms; the file form carries every list.
  bool Exchanged;
};

// The forms of the Lists section: comma texts in the XML form, texts joined by the character 30
// in the file form.
enum class TListForm : std::uint8_t { lfXML, lfFile };
constexpr bool Carried(const TListRow& aRow, TListForm aForm) {
  return aForm == TListForm::lfFile || aRow.Exchanged;
}

// 1 January 1950, a date-time in days since 30 December 1899.
inline constexpr double k1Jan1950 = 18264.0;

// The Lists key of the 32 collection names, each followed by the character 30.
inline constexpr const char* kCollNamesKey = "CollNames";

const TSectionRow& Section(TSvrSection aId);
std::span<const TSectionRow> Sections();
// The row of a property's key.
const TKeyRow& Field(TSvrField aId);
// Every key in document order, those without a property included.
std::span<const TKeyRow> Keys();
// The text form's items in the order of the line.
std::span<const TTextItem> TextItems();
// The lists in the order the Lists section holds them.
std::span<const TListRow> Lists();

}  // namespace ov8::svrinfo
