// The server record's in-memory lists, the Lists section that carries them in the XML and file
// forms, and the key=value text form.
#include <fmt/format.h>

#include <map>
#include <optional>

#include "Utility/ocClasses.h"
#include "Utility/ocTextConv.h"
#include "platform/Error.h"
#include "serverlink/ovSvrInfo.h"
#include "serverlink/ovSvrInfoTable.h"

namespace ov8 {

using svrinfo::Carried;
using svrinfo::TListForm;
using svrinfo::TListRow;
using svrinfo::TTextItem;
using svrinfo::TTextRead;
using F = svrinfo::TSvrField;

namespace {

// The character 30 that ends each collection name in the Lists section and joins a list's items in
// the file form.
constexpr char kListSep = '\x1e';

// The list enumerators double as indices into zLists.Items and the per-list arrays below, so their
// order and kListCount must agree.
std::size_t Index(svrinfo::TSvrList aList) { return static_cast<std::size_t>(aList); }

// Keeps only each item's text, so any quoting the comma text carried is gone from the result.
std::vector<std::string> CommaItems(const std::string& aText) {
  std::vector<std::string> items;
  for (TCommaItem& item : SplitCommaText(aText)) items.push_back(std::move(item.Text));
  return items;
}

// Comma text as the lists are exchanged: an item holding a blank, a control character, a comma
// or a double quote is quoted; a list of one empty item is "".
std::string CommaText(const std::vector<std::string>& aItems) {
  // Without this case, one empty item and no items at all would both come out as an empty text.
  if (aItems.size() == 1 && aItems[0].empty()) return "\"\"";
  std::string text;
  for (std::size_t i = 0; i < aItems.size(); ++i) {
    if (i > 0) text += ',';
    const std::string& item = aItems[i];
    bool quote = false;
    for (char c : item) {
      // The cast to unsigned char keeps bytes above 127 from counting as control characters. An
      // empty item among others sets nothing, so {"a", ""} gives "a,".
      if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"') quote = true;
    }
    text += quote ? QuotedText(item) : item;
  }
  return text;
}

// The collection names are split at the character 30 only; missing ones are numbered on from
// the count of those present.
std::array<std::string, TSvrInfo::kCollCount> CollNames(const std::string& aText) {
  std::vector<std::string> names;
  if (!aText.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = aText.find(kListSep, start);
      // xxWriteLists ends the text with a separator, so a last empty name is pushed too. For
      // example, "a<30>b<30>" yields "a", "b" and "", and the filling then starts at "3". An empty
      // text yields no names, so the filling starts at "0".
      names.push_back(aText.substr(start, end == std::string::npos ? end : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  while (names.size() < TSvrInfo::kCollCount) names.push_back(std::to_string(names.size()));
  std::array<std::string, TSvrInfo::kCollCount> result;
  // Names beyond kCollCount are dropped.
  for (int i = 0; i < TSvrInfo::kCollCount; ++i) result[i] = names[i];
  return result;
}

// The platform's strict Boolean conversion: integers (non-zero is true) and the words true and
// false in any case; anything else is an error.
bool StrictBool(const std::string& aText) {
  // Integers are tried first, so "2" is true and "0" is false. A missing item arrives as an empty
  // text and throws.
  if (auto number = ParseInteger32(aText)) return *number != 0;
  if (SameText(aText, "true")) return true;
  if (SameText(aText, "false")) return false;
  throw EOV8Error(fmt::format("'{}' is not a valid boolean value", aText));
}

void AddTextItem(std::string& aLine, const std::string& aKey, const std::string& aValue) {
  std::string item = aKey + "=" + aValue;
  // Items are later split at '|' with quoting honoured, so an item holding a '|' or a '"' is
  // quoted whole.
  if (item.find('|') != std::string::npos || item.find('"') != std::string::npos) {
    item = QuotedText(item);
  }
  if (!aLine.empty()) aLine += '|';
  aLine += item;
}

// The items of a text line by name ignoring case; the first item of a name wins.
class TTextValues final {
 public:
  explicit TTextValues(const std::string& aLine) {
    for (const std::string& item : SplitQuotedList(aLine, '|')) {
      const std::size_t eq = item.find('=');
      // An item with no '=' names no key and is dropped.
      if (eq == std::string::npos) continue;
      // Only the first '=' splits the item, so a value may itself hold '='. emplace leaves an
      // earlier item with the same lower-cased name in place.
      zValues.emplace(LowerCaseASCII(item.substr(0, eq)), item.substr(eq + 1));
    }
  }
  std::optional<std::string> Find(const char* aName) const {
    // The name is lower-cased the same way, so names match ignoring ASCII case only.
    auto it = zValues.find(LowerCaseASCII(aName));
    if (it == zValues.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> zValues;
};

}  // namespace

// ---- in-memory lists ----

std::string TSvrInfo::CollName(int aIndex) const {
  // Indices run from 1. An index outside the range reads as an empty name, without taking the
  // lock.
  if (aIndex < 1 || aIndex > kCollCount) return "";
  std::lock_guard lock(zLock);
  return zLists.CollNames[aIndex - 1];
}
void TSvrInfo::SetCollName(int aIndex, const std::string& aName) {
  if (aIndex < 1 || aIndex > kCollCount) return;
  std::lock_guard lock(zLock);
  zLists.CollNames[aIndex - 1] = aName;
}

TStringList TSvrInfo::xxList(svrinfo::TSvrList aList) const {
  std::lock_guard lock(zLock);
  // Returns a copy, so the caller holds no reference into zLists once the lock is released.
  return zLists.Items[Index(aList)];
}
void TSvrInfo::xxSetList(svrinfo::TSvrList aList, const TStringList& aValue) {
  std::lock_guard lock(zLock);
  zLists.Items[Index(aList)] = aValue;
}

using L = svrinfo::TSvrList;
TStringList TSvrInfo::Searchable() const { return xxList(L::slSearchable); }
void TSvrInfo::SetSearchable(const TStringList& aList) { xxSetList(L::slSearchable, aList); }
TStringList TSvrInfo::SearchDetail() const { return xxList(L::slSearchDetail); }
void TSvrInfo::SetSearchDetail(const TStringList& aList) { xxSetList(L::slSearchDetail, aList); }
TStringList TSvrInfo::SearchMulti() const { return xxList(L::slSearchMulti); }
void TSvrInfo::SetSearchMulti(const TStringList& aList) { xxSetList(L::slSearchMulti, aList); }
TStringList TSvrInfo::CopyFields() const { return xxList(L::slCopyFields); }
void TSvrInfo::SetCopyFields(const TStringList& aList) { xxSetList(L::slCopyFields, aList); }
TStringList TSvrInfo::BibFields() const { return xxList(L::slBibFields); }
void TSvrInfo::SetBibFields(const TStringList& aList) { xxSetList(L::slBibFields, aList); }
TStringList TSvrInfo::StopWords() const { return xxList(L::slStopWords); }
void TSvrInfo::SetStopWords(const TStringList& aList) { xxSetList(L::slStopWords, aList); }

// Takes a snapshot under one lock, so the writers below can format without holding zLock while
// they touch the document.
TSvrInfo::TLists TSvrInfo::xxListsCopy() const {
  std::lock_guard lock(zLock);
  return zLists;
}

void TSvrInfo::xxResetLists() {
  std::lock_guard lock(zLock);
  // Reset names are numbered by position, from "1" upwards.
  for (int i = 0; i < kCollCount; ++i) zLists.CollNames[i] = std::to_string(i + 1);
  for (const TListRow& row : svrinfo::Lists()) {
    // A list whose row has no Cleared text keeps its items.
    if (row.Cleared != nullptr) zLists.Items[Index(row.Id)] = CommaItems(row.Cleared);
  }
}

// ---- the Lists section ----

void TSvrInfo::xxWriteLists(TListForm aForm) {
  // The snapshot is taken first, so the names and lists written all come from one moment, even if
  // a setter runs meanwhile.
  const TLists lists = xxListsCopy();
  std::string names;
  // Every name, the last one included, is followed by the separator; CollNames depends on this
  // when it reads the names back.
  for (const std::string& name : lists.CollNames) names += name + kListSep;
  const TXMLNode section = yyBaseNode(svrinfo::Section(svrinfo::TSvrSection::ssLists).Name);
  XMLSetValue(section, svrinfo::kCollNamesKey, names);
  for (const TListRow& row : svrinfo::Lists()) {
    // CollNames is written in both forms; only the lists are filtered through Carried.
    if (!Carried(row, aForm)) continue;
    const TStringList& items = lists.Items[Index(row.Id)];
    XMLSetValue(section, row.Key,
                aForm == TListForm::lfXML ? CommaText(items) : JoinQuotedList(items, kListSep));
  }
}

void TSvrInfo::xxReadLists(TListForm aForm) {
  auto doc = xxDoc();
  const TXMLNode section = xxReadSection(*doc, svrinfo::TSvrSection::ssLists);
  // A missing key reads as an empty text, which CollNames turns into numbered names.
  const auto names = CollNames(XMLGetValue(section, svrinfo::kCollNamesKey, ""));
  // A list the form does not carry keeps its items.
  std::array<std::optional<TStringList>, svrinfo::kListCount> items;
  for (const TListRow& row : svrinfo::Lists()) {
    if (Carried(row, aForm)) items[Index(row.Id)] = CommaItems(XMLGetValue(section, row.Key, ""));
  }
  // Everything is read from the document before the lock is taken, so the names and all carried
  // lists change in one step under zLock.
  std::lock_guard lock(zLock);
  zLists.CollNames = names;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i]) zLists.Items[i] = std::move(*items[i]);
  }
}

// ---- text form ----

std::string TSvrInfo::xxTextLine() const {
  std::string line;
  for (const TTextItem& item : svrinfo::TextItems()) {
    // Every text item is written, trNotRead ones included. Clock items carry the record's clock
    // instead of a key's value.
    AddTextItem(
        line, item.Name,
        item.Read == TTextRead::trClock ? FloatToText(zClock->DT()) : xxFieldText(item.Field));
  }
  const TLists lists = xxListsCopy();
  for (const TListRow& row : svrinfo::Lists()) {
    // Exchanged lists follow the fields, each named by its Lists key.
    if (row.Exchanged) AddTextItem(line, row.Key, CommaText(lists.Items[Index(row.Id)]));
  }
  return line;
}

// A value as the text form writes it: Booleans "-1" and "0", numbers in the platform's format.
std::string TSvrInfo::xxFieldText(F aField) const {
  switch (svrinfo::Field(aField).Type) {
    case svrinfo::TSvrType::stText:
      return xxGetText(aField);
    case svrinfo::TSvrType::stBool:
      // Here true is "-1", unlike the "1" that the record stores.
      return xxGetBool(aField) ? "-1" : "0";
    case svrinfo::TSvrType::stDateTime:
      return FloatToText(xxGetReal(aField));
    default:
      // The three integer types all go through xxGetInt.
      return std::to_string(xxGetInt(aField));
  }
}

void TSvrInfo::SetText(const std::string& aValue) {
  const TTextValues values(aValue);
  // The trBound item sets bound, which stays 0 until that item is met. TextItems must therefore
  // place it before its trLimited items, or any later date above 0 would be cut to 0.
  TDateTime bound = 0;
  for (const TTextItem& item : svrinfo::TextItems()) {
    // Items are applied one by one. If a strict Boolean throws, the items before it stay set and
    // the lists below are never reached.
    xxApplyTextItem(item, values.Find(item.Name), bound);
  }
  // The lists are set last, together.
  std::array<std::optional<TStringList>, svrinfo::kListCount> items;
  for (const TListRow& row : svrinfo::Lists()) {
    // A list missing from the line becomes the items of an empty text rather than keeping its old
    // items.
    if (row.Exchanged) items[Index(row.Id)] = CommaItems(values.Find(row.Key).value_or(""));
  }
  std::lock_guard lock(zLock);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i]) zLists.Items[i] = std::move(*items[i]);
  }
}

void TSvrInfo::xxApplyTextItem(const TTextItem& aItem, const std::optional<std::string>& aValue,
                               TDateTime& aBound) {
  switch (aItem.Read) {
    case TTextRead::trNotRead:
      return;
    case TTextRead::trClock: {
      const TDateTime now = NowLocal();
      // A clock value that is missing or not a number becomes now.
      return zClock->SetDT(aValue ? ParseFloat(*aValue).value_or(now) : now);
    }
    case TTextRead::trStrictBool:
      return xxSetBool(aItem.Field, StrictBool(aValue.value_or("")));
    default:
      break;
  }
  const svrinfo::TKeyRow& row = svrinfo::Field(aItem.Field);
  // Text items ignore both Default and the read default: a missing text becomes empty.
  if (row.Type == svrinfo::TSvrType::stText) return xxSetText(aItem.Field, aValue.value_or(""));
  const double fallback = aItem.Read == TTextRead::trGiven ? aItem.Default : row.Read.Number;
  // Every type other than text and date-time, Booleans included, is parsed here as a 32-bit
  // integer. A fallback with a fraction is truncated toward zero.
  if (row.Type != svrinfo::TSvrType::stDateTime) {
    const auto fallbackInt = static_cast<std::int32_t>(fallback);
    return xxSetInt(aItem.Field,
                    aValue ? ParseInteger32(*aValue).value_or(fallbackInt) : fallbackInt);
  }
  // A value that does not parse takes the fallback, the same as a missing one.
  TDateTime date = aValue ? ParseFloat(*aValue).value_or(fallback) : fallback;
  if (aItem.Read == TTextRead::trBound) aBound = date;
  if (aItem.Read == TTextRead::trLimited) {
    // The 1950 check runs before the bound, so now itself is limited. With bound 46000 and a given
    // value of 100, the date becomes now, then 46000 if now is later. A missing date whose
    // fallback is 0 also becomes now.
    if (date < svrinfo::k1Jan1950) date = NowLocal();
    if (date > aBound) date = aBound;
  }
  xxSetReal(aItem.Field, date);
}

}  // namespace ov8
