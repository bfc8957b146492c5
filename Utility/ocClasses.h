#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ov8 {

// The entries of a keyed list in the order of first insertion, with a hash index from key to
// position. Shared by the lists below. With kUnindexed above 0, a list of up to that many
// entries has no index and is searched in order by the node's Value, which is then its key:
// most lists are that short, and an index would take several times their own memory.
template <typename TNode, typename TKey, std::size_t kUnindexed = 0>
class TKeyedEntries final {
 public:
  TKeyedEntries() = default;
  TKeyedEntries(const TKeyedEntries& aOther)
      : zNodes(aOther.zNodes),
        zIndex(aOther.zIndex ? std::make_unique<Index>(*aOther.zIndex) : nullptr) {}
  TKeyedEntries& operator=(const TKeyedEntries& aOther) {
    if (this != &aOther) *this = TKeyedEntries(aOther);
    return *this;
  }
  TKeyedEntries(TKeyedEntries&&) noexcept = default;
  TKeyedEntries& operator=(TKeyedEntries&&) noexcept = default;

  void Clear() {
    zNodes.clear();
    zIndex.reset();
  }
  int Count() const { return static_cast<int>(zNodes.size()); }
  // Sets the reference of the entry under aKey, or appends aNode under it.
  void Put(TKey aKey, TNode aNode) {
    if (!zIndex) {
      if constexpr (kUnindexed > 0) {
        for (TNode& node : zNodes) {
          if (node.Value == aKey) {
            node.Ref = aNode.Ref;
            return;
          }
        }
        if (zNodes.size() < kUnindexed) {
          zNodes.push_back(std::move(aNode));
          return;
        }
      }
      zIndex = std::make_unique<Index>();
      if constexpr (kUnindexed > 0) {
        for (std::size_t i = 0; i < zNodes.size(); ++i) zIndex->emplace(zNodes[i].Value, i);
      }
    }
    const auto [it, inserted] = zIndex->try_emplace(std::move(aKey), zNodes.size());
    if (inserted) {
      zNodes.push_back(std::move(aNode));
    } else {
      zNodes[it->second].Ref = aNode.Ref;
    }
  }
  const TNode* Find(const TKey& aKey) const {
    if (!zIndex) {
      if constexpr (kUnindexed > 0) {
        for (const TNode& node : zNodes) {
          if (node.Value == aKey) return &node;
        }
      }
      return nullptr;
    }
    const auto it = zIndex->find(aKey);
    return it == zIndex->end() ? nullptr : &zNodes[it->second];
  }
  // nullptr when aIndex is out of range.
  const TNode* At(int aIndex) const {
    return aIndex < 0 || aIndex >= Count() ? nullptr : &zNodes[static_cast<std::size_t>(aIndex)];
  }
  const std::vector<TNode>& Nodes() const { return zNodes; }

 private:
  using Index = std::unordered_map<TKey, std::size_t>;  // key -> position in zNodes
  std::vector<TNode> zNodes;
  std::unique_ptr<Index> zIndex;  // made with the first entry it is needed for
};

// One entry of a TIntegerList.
struct TIntegerListNode {
  std::int32_t Value = 0;
  std::int32_t Ref = 0;
};

// A list of distinct integers, each with a reference number, in the order of first insertion.
// Lookups and Add take constant time on average (a hash index beside the ordered entries).
// Used by one thread at a time; no lock of its own.
class TIntegerList final {
 public:
  TIntegerList() = default;

  void Clear() { zValues.Clear(); }
  int Count() const { return zValues.Count(); }

  // Sets the reference of aInt when it is listed, else appends (aInt, aRef).
  void Add(std::int32_t aInt, std::int32_t aRef = 0);
  // Add of each entry of aIL, value and reference, in aIL's order.
  void Merge(const TIntegerList& aIL);
  bool InList(std::int32_t aInt) const;

  // The reference of aInt; DefaultRef when it is not listed.
  std::int32_t Ref(std::int32_t aInt) const;
  // The value at position aIndex (from 0); 0 when out of range.
  std::int32_t Val(int aIndex) const;

  std::int32_t DefaultRef() const { return zDefRef; }
  void SetDefaultRef(std::int32_t aRef) { zDefRef = aRef; }

  // "4,9": the values in decimal, joined by ",". Setting it replaces the entries by the
  // integers of the comma text (reference 0), skipping items that are not integers.
  std::string CommaText() const;
  void SetCommaText(const std::string& aText);
  // "4=0,9=2": value "=" reference per entry. Setting it replaces the entries by the items
  // whose two sides are integers.
  std::string ValueList() const;
  void SetValueList(const std::string& aText);

 private:
  TKeyedEntries<TIntegerListNode, std::int32_t, 16> zValues;
  std::int32_t zDefRef = -1;
};

// One entry of a TStringRefList.
struct TStringRefListNode {
  std::string Value;
  std::int32_t Ref = 0;
};

// A list of distinct texts, compared without regard to case (CaseFoldKey), each with a
// reference number, in the order of first insertion; an entry keeps the letters of its first
// insertion. Lookups and Add take constant time on average. Used by one thread at a time.
class TStringRefList final {
 public:
  TStringRefList() = default;

  void Clear() { zValues.Clear(); }
  int Count() const { return zValues.Count(); }

  // Sets the reference of the entry equal to aStr (its text unchanged), else appends
  // (aStr, aRef).
  void Add(const std::string& aStr, std::int32_t aRef);

  // The reference of the entry equal to aStr; DefaultRef when there is none.
  std::int32_t Ref(const std::string& aStr) const;
  // The text at position aIndex (from 0); empty when out of range.
  std::string Val(int aIndex) const;

  std::int32_t DefaultRef() const { return zDefRef; }
  void SetDefaultRef(std::int32_t aRef) { zDefRef = aRef; }

  // "\"art\",\"say \"\"hi\"\"\"": each text in double quotes, inner quotes doubled. Setting it
  // replaces the entries by the non-blank items (trimmed), each with DefaultRef.
  std::string CommaText() const;
  void SetCommaText(const std::string& aText);
  // "\"art\"=3": quoted text "=" reference. Setting it replaces the entries by the items with a
  // non-blank name and an integer reference; it reads back what ValueList writes.
  std::string ValueList() const;
  void SetValueList(const std::string& aText);

 private:
  TKeyedEntries<TStringRefListNode, std::string> zValues;  // keyed by CaseFoldKey
  std::int32_t zDefRef = -1;
};

// One item of a comma text: its text with the quotes removed, whether it was quoted, and
// whether it began right after the closing quote of the item before (as in "a"=1).
struct TCommaItem {
  std::string Text;
  bool Quoted = false;
  bool AfterQuote = false;
};

// Splits a comma text: items are separated by "," and by blanks and control characters
// outside double quotes; a double quote at the start of an item runs to the closing quote, a
// doubled quote inside standing for one. An empty item between two commas is kept.
std::vector<TCommaItem> SplitCommaText(const std::string& aText);

// aText in double quotes, inner double quotes doubled.
std::string QuotedText(const std::string& aText);

}  // namespace ov8
