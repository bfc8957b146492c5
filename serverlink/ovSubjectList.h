#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Utility/ocClasses.h"
#include "Utility/ocLog.h"
#include "Utility/ocXMLutils.h"
#include "platform/Env.h"
#include "platform/FileSystem.h"
#include "platform/SharedMutex.h"

namespace ov8 {

// A multi-reader, exclusive-writer lock that the writing thread may take again, for reading or
// writing, while it holds it. Meets the standard SharedMutex requirements, so std::unique_lock
// and std::shared_lock work with it. A reader must not ask for the write lock.
class TReentrantRWLock final {
 public:
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  platform::SharedMutex zMutex;
  std::atomic<std::thread::id> zWriter{};
  int zDepth = 0;  // nested holds of the writing thread; only it touches this
};

// One subject heading: its text, trimmed, the upper-case form that searches match, and the IDs
// of its related (see-also), broader and narrower headings.
class TSubjectListNode final {
 public:
  explicit TSubjectListNode(const std::string& aSubject);

  const std::string& Value() const { return zValue; }
  // Value with the letters a to z in upper case.
  const std::string& Upper() const { return zUpper; }

  TIntegerList& Also() { return zAlso; }
  TIntegerList& Wide() { return zWide; }
  TIntegerList& Narrow() { return zNarrow; }
  const TIntegerList& Also() const { return zAlso; }
  const TIntegerList& Wide() const { return zWide; }
  const TIntegerList& Narrow() const { return zNarrow; }

 private:
  std::string zValue;
  std::string zUpper;
  TIntegerList zAlso;
  TIntegerList zWide;
  TIntegerList zNarrow;
};

// A thesaurus of subject headings with see-also, broader and narrower relations and see terms.
// A heading's ID is its position, given in the order headings are added and never reused while
// the list lives (Clear and the loads start again from 0). Headings are unique by their
// upper-case key, compared ignoring case; lookups by key take constant time on average, so
// building a list of n headings takes time in the order of n.
//
// Threads: Clear, SaveToFile, LoadFromFile and LoadFromAusMARC hold Lock() for writing. The
// other operations take no lock; a caller that uses them while another thread may load the
// list holds Lock() itself (shared for reading, exclusive for adding).
class TSubjectList final {
 public:
  // An empty list named aName. File operations use aFs, progress lines go to aLog.
  TSubjectList(const std::string& aName, platform::FileSystem& aFs, TAppLog& aLog = AppLog());
  TSubjectList(const TSubjectList&) = delete;
  TSubjectList& operator=(const TSubjectList&) = delete;

  const std::string& Name() const { return zName; }
  TReentrantRWLock& Lock() { return zLock; }

  // Removes all headings and see terms.
  void Clear();
  int Count() const { return static_cast<int>(zSubList.size()); }
  // Value of heading aID; empty when aID is out of range.
  std::string SubByID(int aID) const;
  // The heading aID, or nullptr when out of range. Valid until the next Clear or load.
  const TSubjectListNode* Node(int aID) const;

  // ID of the heading aSub (trimmed, NUL characters left out), added when new; -1 when aSub
  // is blank.
  int AddSubject(const std::string& aSub);
  // Finds or adds aTerm as a heading; when aSubID is a heading and aTerm is not blank, adds the
  // term's ID to that heading's Also / Wide / Narrow (no repeats) and returns true. False
  // otherwise (a term that is not blank is still added as a heading).
  bool AddAlso(int aSubID, const std::string& aTerm);
  bool AddWide(int aSubID, const std::string& aTerm);
  bool AddNarrow(int aSubID, const std::string& aTerm);
  // Records the see term aSee (NUL characters left out, trimmed, a to z in upper case)
  // leading to aSubID, replacing the
  // heading of a term already recorded. False when aSee is blank.
  bool AddSee(int aSubID, const std::string& aSee);

  // Replaces Results' attributes and children by: "s" = the term trimmed and upper-cased (a to
  // z), then, unless the term is blank, for each matching heading in ID order an "s" element
  // (k 2) followed by its "a" (k 4), "w" (k 6) and "n" (k 7) relations, and for each matching
  // see term an "e" element (k 5) with the heading it leads to; each element carries "k" and
  // "s" (a heading's Value). A heading matches when its Upper contains the term, a see term
  // when it contains it. At most aMax headings and see terms are emitted, a heading with its
  // relations counting as one; "*" matches everything and ignores aMax. IDs that are not
  // headings are skipped. Nothing when Results is none.
  void Search(const std::string& aSrchTerm, TXMLNode Results, int aMax) const;

  // aBaseName "/" Name ".ovd" when aBaseName is an existing folder; else aBaseName.
  std::string FileName(const std::string& aBaseName) const;
  // Writes the subject list file, replacing any file of that name; control characters are
  // written as references, so that LoadFromFile gives back every heading and see term as it
  // was. Failures are swallowed; the file name is returned in every case.
  std::string SaveToFile(const std::string& aBaseName);
  // Clears, then reads the subject list file; returns its name. A missing file leaves the list
  // empty; an unreadable or damaged file keeps what could be read: headings, their relations to
  // headings that were read, and see terms leading to them. Never raises.
  std::string LoadFromFile(const std::string& aBaseName);
  // Clears, then builds the list from an AusMARC authority file (one subfield a line). A missing
  // or unreadable file leaves the list empty; lines and records that cannot be read are skipped.
  // Logs "Subject List : <n>" at level 3 after each record that leaves a multiple of 10000
  // headings, and "Subject List : <n> records" at the end. Never raises on bad input.
  void LoadFromAusMARC(const std::string& aFileName);

 private:
  TSubjectListNode* xxNode(int aID);
  int xxFindOrAdd(const std::string& aTerm);
  enum TRelation { reAlso, reWide, reNarrow };
  bool xxRelate(int aSubID, const std::string& aTerm, TRelation aRelation);
  void xxLoadDocument(TXMLNode aRoot);
  void xxProcessRecord(const std::vector<std::string_view>& aLines);

  std::string zName;
  platform::FileSystem& zFs;
  TAppLog& zLog;
  // Headings compared ignoring case (CaseFoldKey) without a copy of the key: an entry is a
  // view of the heading's Upper, which stays where it is while the heading lives.
  struct TFoldHash {
    std::size_t operator()(std::string_view aKey) const;
  };
  struct TFoldEqual {
    bool operator()(std::string_view aLeft, std::string_view aRight) const;
  };

  std::vector<std::unique_ptr<TSubjectListNode>> zSubList;
  TStringRefList zSeeList;  // upper-case see term -> heading ID
  std::unordered_map<std::string_view, std::int32_t, TFoldHash, TFoldEqual> zTree;  // -> ID
  TReentrantRWLock zLock;
};

}  // namespace ov8
