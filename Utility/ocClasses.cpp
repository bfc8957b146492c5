/*
 * Splits and quotes comma texts and implements the two keyed lists, TIntegerList and
 * TStringRefList, that read and write themselves through them. Both lists add through
 * TKeyedEntries::Put, which only updates the reference of an entry already listed, so duplicates
 * in parsed text keep their first position. Their text setters clear the list, split the input
 * with SplitCommaText and add only items that convert; CommaText and ValueList write the forms
 * those setters read.
 */
#include "Utility/ocClasses.h"

#include <optional>

#include "Utility/ocTextConv.h"

namespace ov8 {

namespace {

bool IsSeparatorBlank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= ' ';
}

// Removes one level of enclosing double quotes.
std::string Unquoted(const std::string& aText) {
  if (aText.size() >= 2 && aText.front() == '"' && aText.back() == '"') {
    return aText.substr(1, aText.size() - 2);
  }
  return aText;
}

struct TNameRef {
  std::string Name;
  std::int32_t Ref = 0;
};

// Name and reference of one value-list item; nullopt when the reference is not an integer.
std::optional<TNameRef> SplitValueItem(const std::string& aName, const std::string& aRest) {
  const std::optional<std::int32_t> ref = ParseInteger32(aRest);
  if (!ref) return std::nullopt;
  return TNameRef{aName, *ref};
}

}  // namespace

// Example: a, "b""c" , gives a, then b"c marked Quoted, then an empty item for the comma that ends
// the text. Blanks around commas are skipped, and a NUL character ends the text both inside an
// unquoted item and between items.
std::vector<TCommaItem> SplitCommaText(const std::string& aText) {
  std::vector<TCommaItem> items;
  const std::size_t n = aText.size();
  std::size_t p = 0;
  bool afterQuote = false;
  while (p < n && IsSeparatorBlank(aText[p])) ++p;
  while (p < n) {
    TCommaItem item;
    item.AfterQuote = afterQuote;
    afterQuote = false;
    if (aText[p] == '"') {
      item.Quoted = true;
      ++p;
      while (p < n) {
        if (aText[p] == '"') {
          if (p + 1 < n && aText[p + 1] == '"') {
            item.Text += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item.Text += aText[p++];
      }
      // A quoted item followed at once by anything but a blank or comma marks the next item
      // AfterQuote: "a"=1 gives a (Quoted) and =1 (AfterQuote), which SetValueList joins again.
      afterQuote = p < n && !IsSeparatorBlank(aText[p]) && aText[p] != ',';
    } else {
      const std::size_t start = p;
      while (p < n && !IsSeparatorBlank(aText[p]) && aText[p] != ',' && aText[p] != '\0') ++p;
      item.Text = aText.substr(start, p - start);
    }
    items.push_back(std::move(item));
    while (p < n && IsSeparatorBlank(aText[p])) ++p;
    if (p < n && aText[p] == ',') {
      if (p + 1 == n) items.push_back(TCommaItem{});  // a trailing comma ends with an empty item
      ++p;
      while (p < n && IsSeparatorBlank(aText[p])) ++p;
    }
    if (p < n && aText[p] == '\0') break;
  }
  return items;
}

std::string QuotedText(const std::string& aText) {
  std::string result = "\"";
  for (char c : aText) {
    result += c;
    if (c == '"') result += '"';
  }
  result += '"';
  return result;
}

// ---- TIntegerList ----

void TIntegerList::Add(std::int32_t aInt, std::int32_t aRef) {
  zValues.Put(aInt, TIntegerListNode{aInt, aRef});
}

void TIntegerList::Merge(const TIntegerList& aIL) {
  // By position, so that merging a list into itself (which only sets references) is safe.
  for (int i = 0; i < aIL.Count(); ++i) {
    const TIntegerListNode node = *aIL.zValues.At(i);
    Add(node.Value, node.Ref);
  }
}

bool TIntegerList::InList(std::int32_t aInt) const { return zValues.Find(aInt) != nullptr; }

std::int32_t TIntegerList::Ref(std::int32_t aInt) const {
  const TIntegerListNode* node = zValues.Find(aInt);
  return node ? node->Ref : zDefRef;
}

std::int32_t TIntegerList::Val(int aIndex) const {
  const TIntegerListNode* node = zValues.At(aIndex);
  return node ? node->Value : 0;
}

std::string TIntegerList::CommaText() const {
  std::string text;
  for (const TIntegerListNode& node : zValues.Nodes()) {
    if (!text.empty()) text += ',';
    text += std::to_string(node.Value);
  }
  return text;
}

void TIntegerList::SetCommaText(const std::string& aText) {
  Clear();
  for (const TCommaItem& item : SplitCommaText(aText)) {
    // Items that do not convert are skipped, and a repeated value keeps its first position with
    // reference 0: "4, x,9,4" gives 4 and 9.
    if (const std::optional<std::int32_t> value = ParseInteger32(item.Text)) Add(*value, 0);
  }
}

std::string TIntegerList::ValueList() const {
  std::string text;
  for (const TIntegerListNode& node : zValues.Nodes()) {
    if (!text.empty()) text += ',';
    text += std::to_string(node.Value) + "=" + std::to_string(node.Ref);
  }
  return text;
}

void TIntegerList::SetValueList(const std::string& aText) {
  Clear();
  for (const TCommaItem& item : SplitCommaText(aText)) {
    // Each item splits at its first "=" and both sides must convert: "4=1,5,6=x,4=2" leaves one
    // entry, 4 with reference 2.
    const std::size_t eq = item.Text.find('=');
    if (eq == std::string::npos) continue;
    const std::optional<std::int32_t> value = ParseInteger32(item.Text.substr(0, eq));
    const std::optional<std::int32_t> ref = ParseInteger32(item.Text.substr(eq + 1));
    if (value && ref) Add(*value, *ref);
  }
}

// ---- TStringRefList ----

void TStringRefList::Add(const std::string& aStr, std::int32_t aRef) {
  // Keyed by the case-folded text but storing aStr as given, so Add("Art", 1) then Add("ART", 2)
  // leaves one entry, "Art" with reference 2.
  zValues.Put(CaseFoldKey(aStr), TStringRefListNode{aStr, aRef});
}

std::int32_t TStringRefList::Ref(const std::string& aStr) const {
  const TStringRefListNode* node = zValues.Find(CaseFoldKey(aStr));
  return node ? node->Ref : zDefRef;
}

std::string TStringRefList::Val(int aIndex) const {
  const TStringRefListNode* node = zValues.At(aIndex);
  return node ? node->Value : std::string();
}

std::string TStringRefList::CommaText() const {
  std::string text;
  for (const TStringRefListNode& node : zValues.Nodes()) {
    if (!text.empty()) text += ',';
    text += QuotedText(node.Value);
  }
  return text;
}

void TStringRefList::SetCommaText(const std::string& aText) {
  Clear();
  for (const TCommaItem& item : SplitCommaText(aText)) {
    // SplitCommaText has already removed an item's own quotes; Unquoted removes one more enclosing
    // pair, then blanks are trimmed and empty results dropped.
    const std::string text = Trim(Unquoted(item.Text));
    if (!text.empty()) Add(text, zDefRef);
  }
}

std::string TStringRefList::ValueList() const {
  std::string text;
  for (const TStringRefListNode& node : zValues.Nodes()) {
    if (!text.empty()) text += ',';
    text += QuotedText(node.Value) + "=" + std::to_string(node.Ref);
  }
  return text;
}

void TStringRefList::SetValueList(const std::string& aText) {
  Clear();
  const std::vector<TCommaItem> items = SplitCommaText(aText);
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::optional<TNameRef> entry;
    const TCommaItem& item = items[i];
    // The closing quote must be followed directly by "="; with a blank between, as in "art" =3,
    // the name item has no "=" and the "=3" item gives an empty name, so both are skipped.
    if (item.Quoted && i + 1 < items.size() && items[i + 1].AfterQuote &&
        !items[i + 1].Text.empty() && items[i + 1].Text.front() == '=') {
      // "name"=ref as ValueList writes it: the quoted name and what follows its quote.
      entry = SplitValueItem(item.Text, items[i + 1].Text.substr(1));
      ++i;
    } else if (const std::size_t eq = item.Text.find('='); eq != std::string::npos) {
      entry = SplitValueItem(item.Text.substr(0, eq), item.Text.substr(eq + 1));
    }
    // An item with no "=" or a reference that is not an integer is dropped.
    if (!entry) continue;
    const std::string name = Trim(Unquoted(entry->Name));
    if (!name.empty()) Add(name, entry->Ref);
  }
}

}  // namespace ov8
