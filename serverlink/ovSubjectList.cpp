#include "serverlink/ovSubjectList.h"

#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "Utility/ocTextConv.h"
#include "platform/Text.h"

namespace ov8 {

namespace {

constexpr int kProgressStep = 10000;

// ---- Reading the authority file ----

// The file's text as the platform's text reader decodes it: by its byte order mark when it
// has one, else as UTF-8 (the system code page here). Invalid sequences become U+FFFD, so
// the saved subject list file always holds valid text.
std::string DecodeText(std::string_view aBytes) {
  if (aBytes.substr(0, 3) == "\xEF\xBB\xBF")
    return platform::DecodeToUtf8(aBytes.substr(3), "utf-8");
  if (aBytes.substr(0, 2) == "\xFF\xFE")
    return platform::DecodeToUtf8(aBytes.substr(2), "utf-16le");
  if (aBytes.substr(0, 2) == "\xFE\xFF")
    return platform::DecodeToUtf8(aBytes.substr(2), "utf-16be");
  return platform::DecodeToUtf8(aBytes, "utf-8");
}

// Lines split at CR LF, LF or CR.
std::vector<std::string_view> SplitLines(std::string_view aText) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t p = 0; p < aText.size(); ++p) {
    if (aText[p] != '\n' && aText[p] != '\r') continue;
    lines.push_back(aText.substr(start, p - start));
    if (aText[p] == '\r' && p + 1 < aText.size() && aText[p + 1] == '\n') ++p;
    start = p + 1;
  }
  if (start < aText.size()) lines.push_back(aText.substr(start));
  return lines;
}

enum class TFieldRole { None, Heading, See, Related };

TFieldRole RoleOfTag(std::string_view aTag) {
  static const std::unordered_map<std::string_view, TFieldRole> roles = {
      {"100", TFieldRole::Heading}, {"110", TFieldRole::Heading}, {"111", TFieldRole::Heading},
      {"130", TFieldRole::Heading}, {"150", TFieldRole::Heading}, {"151", TFieldRole::Heading},
      {"430", TFieldRole::See},     {"450", TFieldRole::See},     {"451", TFieldRole::See},
      {"530", TFieldRole::Related}, {"550", TFieldRole::Related}, {"551", TFieldRole::Related},
      {"555", TFieldRole::Related},
  };
  const auto it = roles.find(aTag);
  return it == roles.end() ? TFieldRole::None : it->second;
}

bool IsSubdivision(char aCode) { return aCode == 'x' || aCode == 'y' || aCode == 'z'; }

// What one record says, gathered field by field. A field is a tagged line and the untagged
// lines after it; a see or related term begins with its subfield "a" and ends at the next
// "a", at the next tagged line or at the end of the record. Subdivisions before any "a" have
// nothing to join and are dropped.
class TAusMARCRecord final {
 public:
  void Line(std::string_view aLine) {
    const std::string_view tag = aLine.substr(0, 3);
    if (!Trim(tag).empty()) {
      xxEndField();
      zRole = RoleOfTag(tag);
    }
    if (aLine.size() < 7) return;  // no subfield code
    const char code = aLine[6];
    const std::string text = Trim(aLine.substr(7));
    switch (zRole) {
      case TFieldRole::None:
        return;
      case TFieldRole::Heading:
        if (code == 'a') {
          zHeading = text;
          zHasHeading = true;
        } else if (IsSubdivision(code) && zHasHeading && !text.empty()) {
          zHeading += " - " + text;
        }
        return;
      case TFieldRole::See:
      case TFieldRole::Related:
        if (code == 'a') {
          xxEndTerm();
          zTerm = text;
          zHasTerm = true;
        } else if (IsSubdivision(code) && zHasTerm && !text.empty()) {
          zTerm += " " + text;
        } else if (code == 'w' && zRole == TFieldRole::Related) {
          zRelationCode = text;
        }
        return;
    }
  }

  // Ends the last field; call once, after the last line.
  void Finish() { xxEndField(); }

  const std::string& Heading() const { return zHeading; }
  const std::vector<std::string>& See() const { return zSee; }
  const std::vector<std::string>& Also() const { return zAlso; }
  const std::vector<std::string>& Wide() const { return zWide; }
  const std::vector<std::string>& Narrow() const { return zNarrow; }

 private:
  void xxEndTerm() {
    if (zHasTerm) zFieldTerms.push_back(zTerm);
    zTerm.clear();
    zHasTerm = false;
  }

  // The relation code may stand anywhere in its field, so the terms of a related field find
  // their group only when the field ends.
  void xxEndField() {
    xxEndTerm();
    std::vector<std::string>* target = nullptr;
    if (zRole == TFieldRole::See) {
      target = &zSee;
    } else if (zRole == TFieldRole::Related) {
      target = zRelationCode == "g" ? &zWide : zRelationCode == "h" ? &zNarrow : &zAlso;
    }
    if (target != nullptr) target->insert(target->end(), zFieldTerms.begin(), zFieldTerms.end());
    zFieldTerms.clear();
    zRelationCode.clear();
    zRole = TFieldRole::None;
  }

  TFieldRole zRole = TFieldRole::None;
  std::string zHeading;
  bool zHasHeading = false;
  std::string zTerm;
  bool zHasTerm = false;
  std::string zRelationCode;
  std::vector<std::string> zFieldTerms;
  std::vector<std::string> zSee;
  std::vector<std::string> zAlso;
  std::vector<std::string> zWide;
  std::vector<std::string> zNarrow;
};

bool StartsRecord(std::string_view aLine) { return Trim(aLine.substr(0, 3)) == "001"; }

// ---- The subject list file ----

void AppendResult(TXMLNode aResults, const char* aElement, int aKind, const std::string& aText) {
  TXMLNode child = aResults.append_child(aElement);
  XMLSetAttr(child, "k", aKind);
  XMLSetAttr(child, "s", aText);
}

// The saved ID lists of one heading, read before all headings are known.
struct TSavedRelations {
  int ID = -1;
  std::string Also;
  std::string Wide;
  std::string Narrow;
};

}  // namespace

// ---- TReentrantRWLock ----

void TReentrantRWLock::lock() {
  const std::thread::id self = std::this_thread::get_id();
  if (zWriter.load(std::memory_order_relaxed) == self) {
    ++zDepth;
    return;
  }
  zMutex.lock();
  zWriter.store(self, std::memory_order_relaxed);
  zDepth = 1;
}

void TReentrantRWLock::unlock() {
  if (--zDepth > 0) return;
  zWriter.store(std::thread::id(), std::memory_order_relaxed);
  zMutex.unlock();
}

void TReentrantRWLock::lock_shared() {
  // The writing thread may read what it holds.
  if (zWriter.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    ++zDepth;
    return;
  }
  zMutex.lock_shared();
}

void TReentrantRWLock::unlock_shared() {
  if (zWriter.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    unlock();
    return;
  }
  zMutex.unlock_shared();
}

// ---- TSubjectListNode ----

namespace {

// A file cannot carry NUL in any form; a list that held one would not read back what it held.
std::string WithoutNul(const std::string& aText) {
  if (aText.find('\0') == std::string::npos) return aText;
  std::string text = aText;
  std::erase(text, '\0');
  return text;
}

}  // namespace

TSubjectListNode::TSubjectListNode(const std::string& aSubject)
    : zValue(Trim(aSubject)), zUpper(UpperCaseASCII(zValue)) {}

// ---- TSubjectList ----

std::size_t TSubjectList::TFoldHash::operator()(std::string_view aKey) const {
  return std::hash<std::string>{}(CaseFoldKey(aKey));
}

bool TSubjectList::TFoldEqual::operator()(std::string_view aLeft, std::string_view aRight) const {
  return aLeft == aRight || CaseFoldKey(aLeft) == CaseFoldKey(aRight);
}

TSubjectList::TSubjectList(const std::string& aName, platform::FileSystem& aFs, TAppLog& aLog)
    : zName(aName), zFs(aFs), zLog(aLog) {}

void TSubjectList::Clear() {
  std::unique_lock lock(zLock);
  zSubList.clear();
  zSeeList.Clear();
  zTree.clear();
}

const TSubjectListNode* TSubjectList::Node(int aID) const {
  if (aID < 0 || aID >= Count()) return nullptr;
  return zSubList[static_cast<std::size_t>(aID)].get();
}

TSubjectListNode* TSubjectList::xxNode(int aID) {
  return const_cast<TSubjectListNode*>(std::as_const(*this).Node(aID));
}

std::string TSubjectList::SubByID(int aID) const {
  const TSubjectListNode* node = Node(aID);
  return node == nullptr ? std::string() : node->Value();
}

int TSubjectList::xxFindOrAdd(const std::string& aTerm) {
  const std::string text = Trim(WithoutNul(aTerm));
  if (text.empty()) return -1;
  if (const auto found = zTree.find(text); found != zTree.end()) return found->second;
  const int id = Count();
  zSubList.push_back(std::make_unique<TSubjectListNode>(text));
  zTree.emplace(zSubList.back()->Upper(), id);
  return id;
}

int TSubjectList::AddSubject(const std::string& aSub) { return xxFindOrAdd(aSub); }

bool TSubjectList::xxRelate(int aSubID, const std::string& aTerm, TRelation aRelation) {
  const int termID = xxFindOrAdd(aTerm);
  TSubjectListNode* node = xxNode(aSubID);
  if (node == nullptr || termID < 0) return false;
  TIntegerList& list = aRelation == reAlso   ? node->Also()
                       : aRelation == reWide ? node->Wide()
                                             : node->Narrow();
  if (!list.InList(termID)) list.Add(termID);
  return true;
}

bool TSubjectList::AddAlso(int aSubID, const std::string& aTerm) {
  return xxRelate(aSubID, aTerm, reAlso);
}

bool TSubjectList::AddWide(int aSubID, const std::string& aTerm) {
  return xxRelate(aSubID, aTerm, reWide);
}

bool TSubjectList::AddNarrow(int aSubID, const std::string& aTerm) {
  return xxRelate(aSubID, aTerm, reNarrow);
}

bool TSubjectList::AddSee(int aSubID, const std::string& aSee) {
  const std::string key = UpperCaseASCII(Trim(WithoutNul(aSee)));
  if (key.empty()) return false;
  zSeeList.Add(key, aSubID);
  return true;
}

void TSubjectList::Search(const std::string& aSrchTerm, TXMLNode Results, int aMax) const {
  if (!Results) return;
  const std::string term = UpperCaseASCII(Trim(aSrchTerm));
  XMLClearNode(Results);
  XMLSetAttr(Results, "s", term);
  if (term.empty()) return;
  const bool all = term == "*";
  int emitted = 0;
  const auto room = [&] { return all || emitted < aMax; };

  for (const std::unique_ptr<TSubjectListNode>& node : zSubList) {
    if (!room()) break;
    if (!all && node->Upper().find(term) == std::string::npos) continue;
    AppendResult(Results, "s", 2, node->Value());
    const auto relations = [&](const TIntegerList& aList, const char* aElement, int aKind) {
      for (int i = 0; i < aList.Count(); ++i) {
        if (const TSubjectListNode* other = Node(aList.Val(i))) {
          AppendResult(Results, aElement, aKind, other->Value());
        }
      }
    };
    relations(node->Also(), "a", 4);
    relations(node->Wide(), "w", 6);
    relations(node->Narrow(), "n", 7);
    ++emitted;
  }
  for (int i = 0; i < zSeeList.Count() && room(); ++i) {
    const std::string see = zSeeList.Val(i);
    if (!all && see.find(term) == std::string::npos) continue;
    const TSubjectListNode* target = Node(zSeeList.Ref(see));
    if (target == nullptr) continue;
    AppendResult(Results, "e", 5, target->Value());
    ++emitted;
  }
}

std::string TSubjectList::FileName(const std::string& aBaseName) const {
  if (aBaseName.empty() || !zFs.IsDirectory(aBaseName)) return aBaseName;
  const bool endsWithSeparator = aBaseName.back() == '/';
  return aBaseName + (endsWithSeparator ? "" : "/") + zName + ".ovd";
}

std::string TSubjectList::SaveToFile(const std::string& aBaseName) {
  std::unique_lock lock(zLock);
  const std::string fileName = FileName(aBaseName);
  try {
    const std::unique_ptr<TXMLDocument> document = XMLNewDocument("root");
    TXMLNode root = document->Root();
    for (int id = 0; id < Count(); ++id) {
      const TSubjectListNode& node = *zSubList[static_cast<std::size_t>(id)];
      TXMLNode sub = root.append_child("Sub");
      XMLSetAttr(sub, "i", id);
      XMLSetAttr(sub, "s", node.Value());
      XMLSetAttr(sub, "a", node.Also().CommaText());
      XMLSetAttr(sub, "w", node.Wide().CommaText());
      XMLSetAttr(sub, "n", node.Narrow().CommaText());
    }
    for (int i = 0; i < zSeeList.Count(); ++i) {
      const std::string see = zSeeList.Val(i);
      TXMLNode element = root.append_child("See");
      XMLSetAttr(element, "i", zSeeList.Ref(see));
      XMLSetAttr(element, "s", see);
    }
    // Control characters as references, which the loader reads back: the file is ours alone.
    zFs.ReplaceFile(fileName, XMLDocumentText(*document, true));
  } catch (const std::exception&) {
    // A list that cannot be saved stays as it is in memory; the caller has the name to check.
  }
  return fileName;
}

std::string TSubjectList::LoadFromFile(const std::string& aBaseName) {
  std::unique_lock lock(zLock);
  const std::string fileName = FileName(aBaseName);
  Clear();
  try {
    if (!zFs.Exists(fileName)) return fileName;
    const std::optional<std::string> text = zFs.ReadFile(fileName);
    if (!text) return fileName;
    // A damaged file still gives the elements before the damage: the parser keeps them.
    pugi::xml_document document;
    document.load_buffer(text->data(), text->size(), pugi::parse_default, pugi::encoding_utf8);
    xxLoadDocument(document.document_element());
  } catch (const std::exception&) {
    // What was read so far stays.
  }
  return fileName;
}

void TSubjectList::xxLoadDocument(TXMLNode aRoot) {
  // The file's IDs are positions from 0, so in a sound file every heading gets its saved ID
  // back. A damaged file may skip or repeat IDs: relations and see terms are carried over
  // through the IDs actually given, and dropped when they lead to no heading that was read.
  std::unordered_map<std::int32_t, int> idOfSaved;
  std::vector<TSavedRelations> saved;
  for (TXMLNode child = aRoot.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || !SameText(child.name(), "Sub")) continue;
    const std::string value = XMLGetAttr(child, "s", "");
    const std::int32_t savedID = XMLGetAttr(child, "i", std::int32_t{-1});
    if (value.empty() || savedID < 0) continue;
    const int id = AddSubject(value);
    idOfSaved.try_emplace(savedID, id);
    saved.push_back(TSavedRelations{id, XMLGetAttr(child, "a", ""), XMLGetAttr(child, "w", ""),
                                    XMLGetAttr(child, "n", "")});
  }
  const auto carryOver = [&](const std::string& aCommaText, TIntegerList& aTarget) {
    TIntegerList stored;
    stored.SetCommaText(aCommaText);
    for (int i = 0; i < stored.Count(); ++i) {
      const auto it = idOfSaved.find(stored.Val(i));
      if (it != idOfSaved.end()) aTarget.Add(it->second);
    }
  };
  for (const TSavedRelations& one : saved) {
    TSubjectListNode& node = *xxNode(one.ID);
    carryOver(one.Also, node.Also());
    carryOver(one.Wide, node.Wide());
    carryOver(one.Narrow, node.Narrow());
  }
  for (TXMLNode child = aRoot.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || !SameText(child.name(), "See")) continue;
    const std::string value = XMLGetAttr(child, "s", "");
    const auto it = idOfSaved.find(XMLGetAttr(child, "i", std::int32_t{-1}));
    if (!value.empty() && it != idOfSaved.end()) AddSee(it->second, value);
  }
}

void TSubjectList::LoadFromAusMARC(const std::string& aFileName) {
  std::unique_lock lock(zLock);
  Clear();
  std::string text;
  try {
    if (!zFs.Exists(aFileName)) return;
    std::optional<std::string> bytes = zFs.ReadFile(aFileName);
    if (!bytes) return;
    text = DecodeText(*bytes);
  } catch (const std::exception&) {
    return;  // an unreadable file gives an empty list
  }

  std::vector<std::string_view> record;
  const auto processRecord = [&] {
    if (record.empty()) return;
    xxProcessRecord(record);
    record.clear();
    if (Count() % kProgressStep == 0) zLog.Log(3, "Subject List : " + std::to_string(Count()));
  };
  for (const std::string_view line : SplitLines(text)) {
    if (Trim(line).empty() || line.front() == '%') continue;
    if (StartsRecord(line)) processRecord();
    record.push_back(line);
  }
  processRecord();
  zLog.Log(3, "Subject List : " + std::to_string(Count()) + " records");
}

void TSubjectList::xxProcessRecord(const std::vector<std::string_view>& aLines) {
  TAusMARCRecord record;
  for (const std::string_view line : aLines) record.Line(line);
  record.Finish();
  const int id = AddSubject(record.Heading());
  // Relations and see terms of a record without a heading would lead nowhere.
  if (id < 0) return;
  for (const std::string& term : record.Also()) AddAlso(id, term);
  for (const std::string& term : record.Wide()) AddWide(id, term);
  for (const std::string& term : record.Narrow()) AddNarrow(id, term);
  for (const std::string& term : record.See()) AddSee(id, term);
}

}  // namespace ov8
