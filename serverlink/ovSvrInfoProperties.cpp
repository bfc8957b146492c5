// The typed properties of the server record: each reads or writes the key its row of the layout
// table names, with the row's default.
#include <cstdint>
#include <string>

#include "serverlink/ovSvrInfo.h"
#include "serverlink/ovSvrInfoTable.h"

namespace ov8 {

using svrinfo::TSvrSection;
using F = svrinfo::TSvrField;

namespace {

// An integer cut to its type's range, as the typed property gives it.
std::int64_t Narrowed(svrinfo::TSvrType aType, std::int64_t aValue) {
  // The casts keep the low bits, so an out-of-range integer wraps instead of clamping. For stU16,
  // 70000 becomes 70000 - 65536 = 4464 and -1 becomes 65535; for stU32, -1 becomes 4294967295; for
  // stI32, 2147483648 becomes -2147483648. Types with no case here, such as text, bool and
  // date-time, pass through unchanged.
  switch (aType) {
    case svrinfo::TSvrType::stU16:
      return static_cast<std::uint16_t>(aValue);
    case svrinfo::TSvrType::stU32:
      return static_cast<std::uint32_t>(aValue);
    case svrinfo::TSvrType::stI32:
      return static_cast<std::int32_t>(aValue);
    default:
      return aValue;
  }
}

}  // namespace

// ---- keys by section and name ----

TXMLNode TSvrInfo::xxReadSection(const TXMLDocument& aDoc, TSvrSection aSection) const {
  // The third argument to xxSection is true unless the section row is marked look-up only. Only
  // Communications and External are marked, so reads from those two pass false.
  const svrinfo::TSectionRow& row = svrinfo::Section(aSection);
  return xxSection(aDoc, row.Name, !row.LookUpOnly);
}

// Unlike xxReadSection, this ignores the look-up-only flag and always passes true.
TXMLNode TSvrInfo::xxWriteSection(const TXMLDocument& aDoc, TSvrSection aSection) const {
  return xxSection(aDoc, svrinfo::Section(aSection).Name, true);
}

std::string TSvrInfo::xxText(TSvrSection aSection, const std::string& aKey,
                             const std::string& aDefault) const {
  // Each read takes the document from xxDoc, fetches the section node from it, then looks up the
  // key. aDefault is what comes back while the key is missing.
  auto doc = xxDoc();
  return XMLGetValue(xxReadSection(*doc, aSection), aKey, aDefault);
}

std::int64_t TSvrInfo::xxInt(TSvrSection aSection, const std::string& aKey,
                             std::int64_t aDefault) const {
  // Same path as xxText but for integers. The result is not narrowed here, so callers needing a
  // typed range go through xxGetInt or cast it themselves.
  auto doc = xxDoc();
  return XMLGetValue(xxReadSection(*doc, aSection), aKey, aDefault);
}

void TSvrInfo::xxSetText(TSvrSection aSection, const std::string& aKey, const std::string& aValue) {
  // The section comes from xxWriteSection, so xxSection gets true even for look-up-only sections.
  auto doc = xxDoc();
  XMLSetValue(xxWriteSection(*doc, aSection), aKey, aValue);
}

void TSvrInfo::xxSetInt(TSvrSection aSection, const std::string& aKey, std::int64_t aValue) {
  // The int64 is written as given; xxSetInt(F) narrows it to the property's type before it reaches
  // here.
  auto doc = xxDoc();
  XMLSetValue(xxWriteSection(*doc, aSection), aKey, aValue);
}

// ---- keys of the layout table ----

std::string TSvrInfo::xxGetText(F aField) const {
  const svrinfo::TKeyRow& row = svrinfo::Field(aField);
  // The row supplies the section, the key and the text default. For sfLibMainName, a missing
  // LibNameMain key in Libraries reads as "Main".
  return xxText(row.Section, row.Key, row.Read.Text);
}

std::int64_t TSvrInfo::xxGetInt(F aField) const {
  const svrinfo::TKeyRow& row = svrinfo::Field(aField);
  // The table's default is stored as a double and cut to int64 first. Then the stored or default
  // value is narrowed to the row's type: sfSVRport is stU16, so a stored 70000 reads back as 4464.
  return Narrowed(row.Type,
                  xxInt(row.Section, row.Key, static_cast<std::int64_t>(row.Read.Number)));
}

bool TSvrInfo::xxGetBool(F aField) const {
  const svrinfo::TKeyRow& row = svrinfo::Field(aField);
  auto doc = xxDoc();
  // The bool default comes from the numeric default. Is(true) stores 1.0, so a missing SIP2
  // checkin key reads as true, while Is(false) stores 0.0 and reads false.
  return XMLGetValue(xxReadSection(*doc, row.Section), row.Key, row.Read.Number != 0);
}

double TSvrInfo::xxGetReal(F aField) const {
  const svrinfo::TKeyRow& row = svrinfo::Field(aField);
  auto doc = xxDoc();
  // The default is the row's number as is, e.g. 0 for LastBackup while the key is missing.
  return XMLGetValue(xxReadSection(*doc, row.Section), row.Key, row.Read.Number);
}

void TSvrInfo::xxSetText(F aField, const std::string& aValue) {
  const svrinfo::TKeyRow& row = svrinfo::Field(aField);
  // Text is written unchanged; text rows get no per-type check.
  xxSetText(row.Section, row.Key, aValue);
}

void TSvrInfo::xxSetInt(F aField, std::int64_t aValue) {
  const svrinfo::TKeyRow& row = svrinfo::Field(aField);
  // Narrowing before the write means the stored value already fits the row's type. A caller
  // passing -1 through this overload for an stU32 field stores 4294967295.
  xxSetInt(row.Section, row.Key, Narrowed(row.Type, aValue));
}

void TSvrInfo::xxSetBool(F aField, bool aValue) {
  const svrinfo::TKeyRow& row = svrinfo::Field(aField);
  auto doc = xxDoc();
  // The bool goes straight to XMLSetValue under the row's key; no narrowing applies.
  XMLSetValue(xxWriteSection(*doc, row.Section), row.Key, aValue);
}

void TSvrInfo::xxSetReal(F aField, double aValue) {
  const svrinfo::TKeyRow& row = svrinfo::Field(aField);
  auto doc = xxDoc();
  // Same path as xxSetBool, for doubles. TDateTime arguments from the date setters arrive here
  // converted to double.
  XMLSetValue(xxWriteSection(*doc, row.Section), row.Key, aValue);
}

// ---- properties ----

std::string TSvrInfo::SVRiplist() const { return xxGetText(F::sfSVRiplist); }
// Each property names only its field. The section, key, type and default all come from its row in
// the layout table, so changing a key means editing the table, not these lines.
void TSvrInfo::SetSVRiplist(const std::string& aValue) { xxSetText(F::sfSVRiplist, aValue); }
// Integer getters use xxGet with the property's own C++ type. Integer setters go through xxSetInt,
// which narrows to the row's type.
std::uint16_t TSvrInfo::SVRport() const { return xxGet<std::uint16_t>(F::sfSVRport); }
void TSvrInfo::SetSVRport(std::uint16_t aValue) { xxSetInt(F::sfSVRport, aValue); }
std::uint16_t TSvrInfo::XMLport() const { return xxGet<std::uint16_t>(F::sfXMLport); }
void TSvrInfo::SetXMLport(std::uint16_t aValue) { xxSetInt(F::sfXMLport, aValue); }
std::uint16_t TSvrInfo::DBport() const { return xxGet<std::uint16_t>(F::sfDBport); }
void TSvrInfo::SetDBport(std::uint16_t aValue) { xxSetInt(F::sfDBport, aValue); }

std::string TSvrInfo::SVRopsys() const { return xxGetText(F::sfSVRopsys); }
std::string TSvrInfo::SVRcpu() const { return xxGetText(F::sfSVRcpu); }
// SVRver reads the Server key "SVR". The separate "SVRver" key in the same section belongs to a
// row with no property.
std::string TSvrInfo::SVRver() const { return xxGetText(F::sfSVRver); }
// DBver likewise reads the key "DB", not the "DBver" key that Clear sets to "?".
std::string TSvrInfo::DBver() const { return xxGetText(F::sfDBver); }
void TSvrInfo::SetDBver(const std::string& aValue) { xxSetText(F::sfDBver, aValue); }
std::uint32_t TSvrInfo::SVRramphys() const { return xxGet<std::uint32_t>(F::sfSVRramphys); }
void TSvrInfo::SetSVRramphys(std::uint32_t aValue) { xxSetInt(F::sfSVRramphys, aValue); }
std::uint32_t TSvrInfo::SVRramfree() const { return xxGet<std::uint32_t>(F::sfSVRramfree); }
void TSvrInfo::SetSVRramfree(std::uint32_t aValue) { xxSetInt(F::sfSVRramfree, aValue); }

std::string TSvrInfo::SMTPfrom() const { return xxGetText(F::sfSMTPfrom); }
void TSvrInfo::SetSMTPfrom(const std::string& aValue) { xxSetText(F::sfSMTPfrom, aValue); }
bool TSvrInfo::SVRready() const { return xxGetBool(F::sfSVRready); }
void TSvrInfo::SetSVRready(bool aValue) { xxSetBool(F::sfSVRready, aValue); }
std::int32_t TSvrInfo::ResCount() const { return xxGet<std::int32_t>(F::sfResCount); }
void TSvrInfo::SetResCount(std::int32_t aValue) { xxSetInt(F::sfResCount, aValue); }
std::int32_t TSvrInfo::PatCount() const { return xxGet<std::int32_t>(F::sfPatCount); }
void TSvrInfo::SetPatCount(std::int32_t aValue) { xxSetInt(F::sfPatCount, aValue); }
std::int32_t TSvrInfo::LibCount() const { return xxGet<std::int32_t>(F::sfLibCount); }
void TSvrInfo::SetLibCount(std::int32_t aValue) { xxSetInt(F::sfLibCount, aValue); }
bool TSvrInfo::UsingPhotos() const { return xxGetBool(F::sfUsingPhotos); }
void TSvrInfo::SetUsingPhotos(bool aValue) { xxSetBool(F::sfUsingPhotos, aValue); }
bool TSvrInfo::UsingCovers() const { return xxGetBool(F::sfUsingCovers); }
void TSvrInfo::SetUsingCovers(bool aValue) { xxSetBool(F::sfUsingCovers, aValue); }
bool TSvrInfo::UsingCalendar() const { return xxGetBool(F::sfUsingCalendar); }
void TSvrInfo::SetUsingCalendar(bool aValue) { xxSetBool(F::sfUsingCalendar, aValue); }
bool TSvrInfo::StripPunctuation() const { return xxGetBool(F::sfStripPunctuation); }
void TSvrInfo::SetStripPunctuation(bool aValue) { xxSetBool(F::sfStripPunctuation, aValue); }
bool TSvrInfo::ForceUpperSubjects() const { return xxGetBool(F::sfForceUpperSubjects); }
void TSvrInfo::SetForceUpperSubjects(bool aValue) { xxSetBool(F::sfForceUpperSubjects, aValue); }
std::int32_t TSvrInfo::ShowQRcodes() const { return xxGet<std::int32_t>(F::sfShowQRcodes); }
void TSvrInfo::SetShowQRcodes(std::int32_t aValue) { xxSetInt(F::sfShowQRcodes, aValue); }
std::uint16_t TSvrInfo::BackupStatus() const { return xxGet<std::uint16_t>(F::sfBackupStatus); }
void TSvrInfo::SetBackupStatus(std::uint16_t aValue) { xxSetInt(F::sfBackupStatus, aValue); }
std::uint16_t TSvrInfo::RestoreStatus() const { return xxGet<std::uint16_t>(F::sfRestoreStatus); }
void TSvrInfo::SetRestoreStatus(std::uint16_t aValue) { xxSetInt(F::sfRestoreStatus, aValue); }
std::uint16_t TSvrInfo::RebuildStatus() const { return xxGet<std::uint16_t>(F::sfRebuildStatus); }
void TSvrInfo::SetRebuildStatus(std::uint16_t aValue) { xxSetInt(F::sfRebuildStatus, aValue); }
// BackupLast reads 0 while LastBackup is missing, although Clear writes k1Jan1950 to that key.
TDateTime TSvrInfo::BackupLast() const { return xxGetReal(F::sfBackupLast); }
void TSvrInfo::SetBackupLast(TDateTime aValue) { xxSetReal(F::sfBackupLast, aValue); }

std::string TSvrInfo::LibMainName() const { return xxGetText(F::sfLibMainName); }
void TSvrInfo::SetLibMainName(const std::string& aValue) { xxSetText(F::sfLibMainName, aValue); }
std::string TSvrInfo::LibLostName() const { return xxGetText(F::sfLibLostName); }
void TSvrInfo::SetLibLostName(const std::string& aValue) { xxSetText(F::sfLibLostName, aValue); }
std::uint32_t TSvrInfo::LibLostID() const { return xxGet<std::uint32_t>(F::sfLibLostID); }
void TSvrInfo::SetLibLostID(std::uint32_t aValue) { xxSetInt(F::sfLibLostID, aValue); }
std::string TSvrInfo::LibOrderedName() const { return xxGetText(F::sfLibOrderedName); }
void TSvrInfo::SetLibOrderedName(const std::string& aValue) {
  xxSetText(F::sfLibOrderedName, aValue);
}
std::uint32_t TSvrInfo::LibOrderedID() const { return xxGet<std::uint32_t>(F::sfLibOrderedID); }
void TSvrInfo::SetLibOrderedID(std::uint32_t aValue) { xxSetInt(F::sfLibOrderedID, aValue); }
std::string TSvrInfo::LibVirtualName() const { return xxGetText(F::sfLibVirtualName); }
void TSvrInfo::SetLibVirtualName(const std::string& aValue) {
  xxSetText(F::sfLibVirtualName, aValue);
}
std::uint32_t TSvrInfo::LibVirtualID() const { return xxGet<std::uint32_t>(F::sfLibVirtualID); }
void TSvrInfo::SetLibVirtualID(std::uint32_t aValue) { xxSetInt(F::sfLibVirtualID, aValue); }
std::string TSvrInfo::LibWorkroomName() const { return xxGetText(F::sfLibWorkroomName); }
void TSvrInfo::SetLibWorkroomName(const std::string& aValue) {
  xxSetText(F::sfLibWorkroomName, aValue);
}
std::uint32_t TSvrInfo::LibWorkroomID() const { return xxGet<std::uint32_t>(F::sfLibWorkroomID); }
void TSvrInfo::SetLibWorkroomID(std::uint32_t aValue) { xxSetInt(F::sfLibWorkroomID, aValue); }

// These properties read Circulation keys prefixed LDD_ or DD_, not the LDD section's Enforce,
// Global, Term, Semester, Year and GODD keys that Clear writes. GrossOverDueDays reads 14 while
// LDD_GODD is missing.
bool TSvrInfo::EnforceLDD() const { return xxGetBool(F::sfEnforceLDD); }
void TSvrInfo::SetEnforceLDD(bool aValue) { xxSetBool(F::sfEnforceLDD, aValue); }
std::int32_t TSvrInfo::GrossOverDueDays() const {
  return xxGet<std::int32_t>(F::sfGrossOverDueDays);
}
void TSvrInfo::SetGrossOverDueDays(std::int32_t aValue) { xxSetInt(F::sfGrossOverDueDays, aValue); }
TDateTime TSvrInfo::LDDglobal() const { return xxGetReal(F::sfLDDglobal); }
void TSvrInfo::SetLDDglobal(TDateTime aValue) { xxSetReal(F::sfLDDglobal, aValue); }
TDateTime TSvrInfo::DDterm() const { return xxGetReal(F::sfDDterm); }
void TSvrInfo::SetDDterm(TDateTime aValue) { xxSetReal(F::sfDDterm, aValue); }
TDateTime TSvrInfo::DDsemester() const { return xxGetReal(F::sfDDsemester); }
void TSvrInfo::SetDDsemester(TDateTime aValue) { xxSetReal(F::sfDDsemester, aValue); }
TDateTime TSvrInfo::DDyear() const { return xxGetReal(F::sfDDyear); }
void TSvrInfo::SetDDyear(TDateTime aValue) { xxSetReal(F::sfDDyear, aValue); }

// While the key is missing this reads kSCISreadDefaultHost, a different constant from the
// kSCISdefaultHost that Clear writes.
std::string TSvrInfo::SCIShost() const { return xxGetText(F::sfSCIShost); }
void TSvrInfo::SetSCIShost(const std::string& aValue) { xxSetText(F::sfSCIShost, aValue); }
std::uint16_t TSvrInfo::SCISport() const { return xxGet<std::uint16_t>(F::sfSCISport); }
void TSvrInfo::SetSCISport(std::uint16_t aValue) { xxSetInt(F::sfSCISport, aValue); }
std::string TSvrInfo::SCISdb() const { return xxGetText(F::sfSCISdb); }
void TSvrInfo::SetSCISdb(const std::string& aValue) { xxSetText(F::sfSCISdb, aValue); }
std::string TSvrInfo::SCISid() const { return xxGetText(F::sfSCISid); }
void TSvrInfo::SetSCISid(const std::string& aValue) { xxSetText(F::sfSCISid, aValue); }
std::string TSvrInfo::SCISpswd() const { return xxGetText(F::sfSCISpswd); }
void TSvrInfo::SetSCISpswd(const std::string& aValue) { xxSetText(F::sfSCISpswd, aValue); }

std::uint16_t TSvrInfo::SIP2port() const { return xxGet<std::uint16_t>(F::sfSIP2port); }
void TSvrInfo::SetSIP2port(std::uint16_t aValue) { xxSetInt(F::sfSIP2port, aValue); }
bool TSvrInfo::SIP2enabled() const { return xxGetBool(F::sfSIP2enabled); }
void TSvrInfo::SetSIP2enabled(bool aValue) { xxSetBool(F::sfSIP2enabled, aValue); }
bool TSvrInfo::SIP2checkin() const { return xxGetBool(F::sfSIP2checkin); }
void TSvrInfo::SetSIP2checkin(bool aValue) { xxSetBool(F::sfSIP2checkin, aValue); }
bool TSvrInfo::SIP2sensitise() const { return xxGetBool(F::sfSIP2sensitise); }
void TSvrInfo::SetSIP2sensitise(bool aValue) { xxSetBool(F::sfSIP2sensitise, aValue); }
std::string TSvrInfo::SIP2clients() const { return xxGetText(F::sfSIP2clients); }
void TSvrInfo::SetSIP2clients(const std::string& aValue) { xxSetText(F::sfSIP2clients, aValue); }

std::string TSvrInfo::ProxyHost() const { return xxGetText(F::sfProxyHost); }
void TSvrInfo::SetProxyHost(const std::string& aValue) { xxSetText(F::sfProxyHost, aValue); }
// ProxyPort reads 0 while the key is missing, but Clear writes 8080.
std::uint16_t TSvrInfo::ProxyPort() const { return xxGet<std::uint16_t>(F::sfProxyPort); }
void TSvrInfo::SetProxyPort(std::uint16_t aValue) { xxSetInt(F::sfProxyPort, aValue); }
std::string TSvrInfo::ProxyUser() const { return xxGetText(F::sfProxyUser); }
void TSvrInfo::SetProxyUser(const std::string& aValue) { xxSetText(F::sfProxyUser, aValue); }
std::string TSvrInfo::ProxyPswd() const { return xxGetText(F::sfProxyPswd); }
void TSvrInfo::SetProxyPswd(const std::string& aValue) { xxSetText(F::sfProxyPswd, aValue); }

// ---- indexed properties: the key is made from the index ----

std::string TSvrInfo::xxGetDispName(const std::string& aTN, const std::string& aFN) const {
  // The key joins both names with an underscore, and the field name is the fallback. With aTN
  // "Res" and aFN "title" the key is "Res_title", and a missing key reads as "title".
  return xxText(TSvrSection::ssDisplayName, aTN + "_" + aFN, aFN);
}
void TSvrInfo::xxSetDispName(const std::string& aTN, const std::string& aFN,
                             const std::string& Value) {
  xxSetText(TSvrSection::ssDisplayName, aTN + "_" + aFN, Value);
}
std::string TSvrInfo::xxGetCalendar(std::uint16_t aYear) const {
  // The key is "Y" plus the decimal year, so 2014 gives "Y2014", one of the keys Clear writes for
  // 2013 to 2017. A year with no key reads as empty text.
  return xxText(TSvrSection::ssCalendar, "Y" + std::to_string(aYear), "");
}
void TSvrInfo::xxSetCalendar(std::uint16_t aYear, const std::string& Value) {
  xxSetText(TSvrSection::ssCalendar, "Y" + std::to_string(aYear), Value);
}
std::int32_t TSvrInfo::xxGetMaxDays(const std::string& aTN) const {
  // These keys have no table row, so the int64 from xxInt is cast straight to int32 rather than
  // through Narrowed. "Res" gives the key "Res_Days" in Default, which reads as 0 while missing.
  return static_cast<std::int32_t>(xxInt(TSvrSection::ssDefault, aTN + "_Days", 0));
}
void TSvrInfo::xxSetMaxDays(const std::string& aTN, std::int32_t Value) {
  xxSetInt(TSvrSection::ssDefault, aTN + "_Days", Value);
}
std::int32_t TSvrInfo::xxGetMaxRes(const std::string& aTN) const {
  // Same scheme as xxGetMaxDays, with the suffix "_Res" and a default of 0.
  return static_cast<std::int32_t>(xxInt(TSvrSection::ssDefault, aTN + "_Res", 0));
}
void TSvrInfo::xxSetMaxRes(const std::string& aTN, std::int32_t Value) {
  xxSetInt(TSvrSection::ssDefault, aTN + "_Res", Value);
}
std::string TSvrInfo::xxGetPatImpMap(const std::string& aIFT) const {
  // The key is "PatImport_" plus aIFT in the Mapping section; a missing map reads as empty text.
  return xxText(TSvrSection::ssMapping, "PatImport_" + aIFT, "");
}
void TSvrInfo::xxSetPatImpMap(const std::string& aIFT, const std::string& Value) {
  xxSetText(TSvrSection::ssMapping, "PatImport_" + aIFT, Value);
}
std::string TSvrInfo::xxGetResImpMap(const std::string& aIFT) const {
  // Resource maps use the prefix "ResImport_" in the same section, so the patron and resource maps
  // for one aIFT never share a key.
  return xxText(TSvrSection::ssMapping, "ResImport_" + aIFT, "");
}
void TSvrInfo::xxSetResImpMap(const std::string& aIFT, const std::string& Value) {
  xxSetText(TSvrSection::ssMapping, "ResImport_" + aIFT, Value);
}

}  // namespace ov8
