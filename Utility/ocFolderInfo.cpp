/*
 * Builds folder listings from disk, from a server's XML or entry by entry, matches names against
 * wildcard patterns and turns file stamps into local date-time numbers. TFolderInfo owns its
 * TFileInfo entries in zFiles and keeps zIndex, which maps the case-folded form of a name to the
 * first position holding it. Every append goes through xxAppend so that the index keeps pace with
 * zFiles. Sort reorders the entries and must rebuild the index afterward, and every fill empties
 * both.
 */
#include "Utility/ocFolderInfo.h"

#include <algorithm>
#include <chrono>
#include <compare>
#include <limits>
#include <string_view>

#include "Utility/ocTextConv.h"
#include "Utility/ocVersionInfo.h"

namespace ov8 {

namespace {

// A listing with an absurd stamp keeps the nearest moment within about +-8,000 years.
constexpr std::int64_t kFarthestUnixMs = 250'000'000'000'000;
// The clock's nanosecond time points reach only about +-292 years from 1970: the zone's
// rules are asked about the nearest moment they can hold.
constexpr std::int64_t kClockSpanMs = 9'000'000'000'000;

// Local time is UTC minus the bias: a bias of -60 and a UTC count of 0 give 3'600'000. The result
// is then rounded down to a multiple of aResolutionMs.
TDateTime LocalDateTimeOf(std::int64_t aUtcUnixMs, platform::Clock& aClock,
                          std::int64_t aResolutionMs) {
  // The first clamp keeps the count far from the int64 limits, so subtracting the bias cannot
  // overflow. The second clamp only chooses which moment the zone's rules are asked about.
  const std::int64_t utcMs = std::clamp(aUtcUnixMs, -kFarthestUnixMs, kFarthestUnixMs);
  const std::chrono::system_clock::time_point moment{
      std::chrono::milliseconds(std::clamp(utcMs, -kClockSpanMs, kClockSpanMs))};
  std::int64_t localMs =
      utcMs - static_cast<std::int64_t>(aClock.TimeZoneBiasMinutesAt(moment)) * 60'000;
  // File-system stamps in local time only have a resolution of two seconds.
  std::int64_t rest = localMs % aResolutionMs;
  // The % operator keeps the sign of localMs, so this moves rest back into range: localMs = -1 at
  // 2000 gives rest 1999 and a result of -2000.
  if (rest < 0) rest += aResolutionMs;
  localMs -= rest;
  return UnixMsToDateTime(localMs);
}

std::int64_t SignedSize(std::uint64_t aSize) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Sizes above the int64 maximum become that maximum instead of wrapping to a negative number.
  return static_cast<std::int64_t>(std::min(aSize, kMax));
}

std::string VersionTextOf(const std::string& aPath, platform::FileSystem& aFs) {
  const TVersionInfo info(aPath, aFs);
  return info.HasVersionInfo() ? info.BuildVersion() : std::string();
}

// The characters of a UTF-8 text, each as the bytes of its sequence (a byte that does not
// begin a valid sequence stands alone), so that "?" matches one character.
std::vector<std::string_view> CharactersOf(std::string_view aText) {
  std::vector<std::string_view> chars;
  std::size_t p = 0;
  while (p < aText.size()) {
    std::size_t q = p + 1;
    // A lead byte of 0xC0 or more takes up to three following continuation bytes (10xxxxxx). For
    // example, the bytes C3 A9 form one element.
    if (static_cast<unsigned char>(aText[p]) >= 0xC0) {
      while (q < aText.size() && (static_cast<unsigned char>(aText[q]) & 0xC0) == 0x80 &&
             q - p < 4) {
        ++q;
      }
    }
    chars.push_back(aText.substr(p, q - p));
    p = q;
  }
  return chars;
}

// Wildcard match with backtracking to the last "*" only, so it takes time in the order of
// name times pattern at worst.
bool WildcardMatch(const std::vector<std::string_view>& aName,
                   const std::vector<std::string_view>& aSpec) {
  std::size_t n = 0;
  std::size_t s = 0;
  std::size_t starSpec = std::string_view::npos;
  std::size_t starName = 0;
  while (n < aName.size()) {
    // A star records where it stands in the pattern and in the name, so that a later mismatch can
    // retry from there.
    if (s < aSpec.size() && aSpec[s] == "*") {
      starSpec = s++;
      starName = n;
    } else if (s < aSpec.size() && (aSpec[s] == "?" || aSpec[s] == aName[n])) {
      ++s;
      ++n;
    } else if (starSpec != std::string_view::npos) {
      // After a mismatch, the last star absorbs one more name character and matching resumes just
      // past it. With the name "abc" and the pattern "*c", the attempts at 'a' and 'b' fail, 'c'
      // then matches, and the result is true.
      s = starSpec + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (s < aSpec.size() && aSpec[s] == "*") ++s;
  return s == aSpec.size();
}

// The shared orderings; each is a strict weak ordering, even for date-times that are not
// numbers, so that sorting never runs off the list.
bool ByName(const std::unique_ptr<TFileInfo>& a, const std::unique_ptr<TFileInfo>& b) {
  return a->Name() < b->Name();
}
bool BySize(const std::unique_ptr<TFileInfo>& a, const std::unique_ptr<TFileInfo>& b) {
  return a->Size() < b->Size();
}
bool ByVer(const std::unique_ptr<TFileInfo>& a, const std::unique_ptr<TFileInfo>& b) {
  return a->Ver() < b->Ver();
}
bool ByDateTime(const std::unique_ptr<TFileInfo>& a, const std::unique_ptr<TFileInfo>& b) {
  // std::strong_order gives doubles a total order, NaN included, so std::sort gets the strict weak
  // ordering it requires. Plain < would not give one when NaN is present.
  return std::strong_order(a->DT(), b->DT()) < 0;
}

}  // namespace

bool MatchesFileSpec(const std::string& aName, const std::string& aSpec) {
  // An empty pattern matches every name.
  if (aSpec.empty() || aSpec == "*" || aSpec == "*.*") return true;
  // Both the name and the pattern are case-folded, so letters match ignoring case.
  const std::string folded = CaseFoldKey(aName);
  const std::vector<std::string_view> name = CharactersOf(folded);
  const std::string spec = CaseFoldKey(aSpec);
  if (WildcardMatch(name, CharactersOf(spec))) return true;
  // "name.*" also stands for the name without any extension.
  if (spec.size() >= 2 && spec.compare(spec.size() - 2, 2, ".*") == 0) {
    // The pattern "a.*" is retried as "a".
    return WildcardMatch(name, CharactersOf(std::string_view(spec).substr(0, spec.size() - 2)));
  }
  return false;
}

// ---- TFileInfo ----

TFileInfo::TFileInfo(bool aExists, const std::string& aName, const std::string& aVer,
                     std::int64_t aSize, TDateTime aDT)
    : zExists(aExists), zName(aName), zVer(aVer), zSize(aSize), zDT(aDT) {}

TFileInfo::TFileInfo(TXMLNode aNode) { ReadFromXMLnode(aNode); }

TFileInfo::TFileInfo(const std::string& aFileName, platform::FileSystem& aFs,
                     platform::Clock& aClock) {
  const std::optional<platform::DirEntry> entry = aFs.Stat(aFileName);
  zExists = entry.has_value();
  if (!entry) return;
  zSize = SignedSize(entry->Size);
  // A single file keeps millisecond resolution, while SetFolder rounds to 2000 ms. Directories get
  // no version text.
  zDT = LocalDateTimeOf(entry->ModifiedUnixMs, aClock, 1);
  if (!entry->IsDirectory) zVer = VersionTextOf(aFileName, aFs);
}

void TFileInfo::ReadFromXMLnode(TXMLNode aNode) {
  // These are the short attribute names that WriteToXMLnode writes.
  zExists = XMLGetAttr(aNode, "E", false);
  zName = XMLGetAttr(aNode, "N", "");
  zDT = XMLGetAttr(aNode, "T", 0.0);
  zSize = XMLGetAttr(aNode, "S", std::int64_t{0});
  zVer = XMLGetAttr(aNode, "V", "");
}

void TFileInfo::WriteToXMLnode(TXMLNode aNode) const {
  if (!aNode) return;
  XMLSetAttr(aNode, "E", zExists);
  XMLSetAttr(aNode, "N", zName);
  XMLSetAttr(aNode, "T", zDT);
  XMLSetAttr(aNode, "S", zSize);
  XMLSetAttr(aNode, "V", zVer);
}

// ---- TFolderInfo ----

TFolderInfo::TFolderInfo(platform::FileSystem& aFs, platform::Clock& aClock)
    : zFs(aFs), zClock(aClock) {}

void TFolderInfo::Clear() {
  zFolder.clear();
  zFolders.clear();
  zFiles.clear();
  zIndex.clear();
}

void TFolderInfo::SetFolder(const std::string& aFolder) {
  Clear();
  // After Clear, a missing folder leaves Folder empty and the listing empty.
  if (aFolder.empty() || !zFs.IsDirectory(aFolder)) return;
  zFolder = aFolder;
  for (const platform::DirEntry& entry : zFs.ListDirectory(zFolder)) {
    // Names that begin with '.' are skipped, which includes "." and "..".
    if (entry.Name.empty() || entry.Name.front() == '.') continue;
    // The pattern filters subfolders as well as files.
    if (!MatchesFileSpec(entry.Name, zSpec)) continue;
    if (entry.IsDirectory) {
      AddFolder(entry.Name);
      continue;
    }
    AddFile(true, entry.Name, VersionTextOf(zFolder + "/" + entry.Name, zFs),
            SignedSize(entry.Size), LocalDateTimeOf(entry.ModifiedUnixMs, zClock, 2000));
  }
}

void TFolderInfo::AddFolder(const std::string& aName) { zFolders.push_back(aName); }

void TFolderInfo::AddFile(bool aExists, const std::string& aName, const std::string& aVer,
                          std::int64_t aSize, TDateTime aDT) {
  xxAppend(std::make_unique<TFileInfo>(aExists, aName, aVer, aSize, aDT));
}

void TFolderInfo::xxAppend(std::unique_ptr<TFileInfo> aFile) {
  // The index is recorded before push_back, so zFiles.size() is the new entry's position.
  // try_emplace keeps the first position when a name repeats.
  zIndex.try_emplace(CaseFoldKey(aFile->Name()), zFiles.size());
  zFiles.push_back(std::move(aFile));
}

void TFolderInfo::xxReindex() {
  zIndex.clear();
  for (std::size_t i = 0; i < zFiles.size(); ++i) {
    // Positions change after sorting. Without this rebuild, FileIndex would return stale
    // positions.
    zIndex.try_emplace(CaseFoldKey(zFiles[i]->Name()), i);
  }
}

bool TFolderInfo::Exists(const std::string& aName) const { return FileIndex(aName) >= 0; }

int TFolderInfo::FileIndex(const std::string& aName) const {
  const auto it = zIndex.find(CaseFoldKey(aName));
  return it == zIndex.end() ? -1 : static_cast<int>(it->second);
}

const TFileInfo* TFolderInfo::xxGetFile(int Index) const {
  if (Index < 0 || Index >= FileCount()) return nullptr;
  return zFiles[static_cast<std::size_t>(Index)].get();
}

std::string TFolderInfo::xxGetFileName(int Index) const {
  const TFileInfo* file = xxGetFile(Index);
  return file == nullptr ? std::string() : zFolder + "/" + file->Name();
}

std::string TFolderInfo::xxGetFolder(int Index) const {
  if (Index < 0 || Index >= FolderCount()) return std::string();
  return zFolders[static_cast<std::size_t>(Index)];
}

void TFolderInfo::Sort(TFolderSortOrder aFSO) {
  using TOrdering = bool (*)(const std::unique_ptr<TFileInfo>&, const std::unique_ptr<TFileInfo>&);
  // The array is indexed by enum value, from fsoName = 1 through fsoDateTime = 4. The nullptr slot
  // is never used because the next line rejects fsoNone and any value outside the range.
  static constexpr TOrdering kOrderings[] = {nullptr, ByName, BySize, ByVer, ByDateTime};
  if (aFSO <= fsoNone || aFSO > fsoDateTime) return;
  std::sort(zFiles.begin(), zFiles.end(), kOrderings[aFSO]);
  xxReindex();
}

void TFolderInfo::WriteToXMLnode(TXMLNode aNode) const {
  if (!aNode) return;
  // Existing attributes and children are removed first so that a node that is written again does
  // not gather duplicates.
  XMLClearNode(aNode);
  XMLSetAttr(aNode, "Files", FileCount());
  XMLSetAttr(aNode, "Folders", FolderCount());
  for (const std::string& folder : zFolders) XMLSetAttr(aNode.append_child("Folder"), "N", folder);
  for (const std::unique_ptr<TFileInfo>& file : zFiles) {
    file->WriteToXMLnode(aNode.append_child("File"));
  }
}

void TFolderInfo::ReadFromXMLnode(TXMLNode aNode) {
  // This reads "P", an attribute that WriteToXMLnode never writes.
  zFolder = XMLGetAttr(aNode, "P", "");
  zFolders.clear();
  zFiles.clear();
  zIndex.clear();
  for (TXMLNode child = aNode.first_child(); child; child = child.next_sibling()) {
    // Text and comment children are skipped.
    if (child.type() != pugi::node_element) continue;
    if (SameText(child.name(), "Folder")) {
      AddFolder(XMLGetAttr(child, "N", ""));
    } else if (SameText(child.name(), "File")) {
      // The constructor reads the short attributes first. The long ones below then overwrite them,
      // and an absent long attribute also overwrites them with an empty text or 0.
      auto file = std::make_unique<TFileInfo>(child);
      // The server's listing carries the long attributes; they win even when absent.
      file->zName = XMLGetAttr(child, "Name", "");
      file->zTitle = XMLGetAttr(child, "Title", "");
      file->zDT = XMLGetAttr(child, "DT", 0.0);
      file->zVer = XMLGetAttr(child, "Ver", "");
      // "Size" is read as a 32-bit value, unlike the 64-bit "S".
      file->zSize = XMLGetAttr(child, "Size", std::int32_t{0});
      xxAppend(std::move(file));
    }
  }
}

}  // namespace ov8
