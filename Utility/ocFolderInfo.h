#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Utility/ocDateTime.h"
#include "Utility/ocXMLutils.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace ov8 {

class TFolderInfo;

// One file of a folder listing: name, title, version text, 64-bit size and last write time
// (a local date-time number). Read-only once made, except by the listing that owns it.
class TFileInfo final {
 public:
  // An entry with these values and an empty title.
  TFileInfo(bool aExists, const std::string& aName, const std::string& aVer, std::int64_t aSize,
            TDateTime aDT);
  // ReadFromXMLnode of aNode (a none node gives an absent, empty entry).
  explicit TFileInfo(TXMLNode aNode);
  // Looks aFileName (a full path) up: Exists tells whether it was found; when found, Size is its
  // size, DT its last write time in local time to the millisecond, Ver its BuildVersion when it
  // has a version record. Name and Title stay empty. Raises the EOV8Error of TVersionInfo
  // when the file's version record is damaged.
  explicit TFileInfo(const std::string& aFileName, platform::FileSystem& aFs,
                     platform::Clock& aClock);

  bool Exists() const { return zExists; }
  const std::string& Name() const { return zName; }
  const std::string& Title() const { return zTitle; }
  const std::string& Ver() const { return zVer; }
  std::int64_t Size() const { return zSize; }
  TDateTime DT() const { return zDT; }

  // The short attributes: "E" (default false), "N", "T" (default 0), "S" (default 0), "V";
  // texts trimmed, anything absent or unparsable gives its default. Never raises.
  void ReadFromXMLnode(TXMLNode aNode);
  // Sets the attributes "E", "N", "T", "S" and "V" of aNode. Nothing when aNode is none.
  void WriteToXMLnode(TXMLNode aNode) const;

 private:
  friend class TFolderInfo;

  bool zExists = false;
  std::string zName;
  std::string zTitle;
  std::string zVer;
  std::int64_t zSize = 0;
  TDateTime zDT = 0;
};

enum TFolderSortOrder { fsoNone, fsoName, fsoSize, fsoVer, fsoDateTime };

// The contents of one folder: subfolder names and one TFileInfo per file, in the order added.
// Filled from a folder on disk (SetFolder), from a server listing (ReadFromXMLnode) or entry by
// entry. Used by one thread at a time; no lock.
//
// The XML written (WriteToXMLnode: counts, short attributes, no folder) and the XML read
// (ReadFromXMLnode: the server's form, folder in "P", long attributes over the short ones)
// are two different forms; a written listing does not read back through ReadFromXMLnode.
class TFolderInfo final {
 public:
  TFolderInfo(platform::FileSystem& aFs, platform::Clock& aClock);
  TFolderInfo(const TFolderInfo&) = delete;
  TFolderInfo& operator=(const TFolderInfo&) = delete;

  // The folder listed; empty when none.
  const std::string& Folder() const { return zFolder; }
  // Lists aFolder: clears, and when the folder exists sets Folder and adds every entry whose
  // name matches FileSpec ("*" any run, "?" one character, letters ignoring case; "*.*" is
  // everything) and does not begin with ".": folders as subfolders, files with their version
  // text, size and last write time (local time, two-second resolution). A missing folder
  // leaves the listing empty with an empty Folder. Raises the EOV8Error of TVersionInfo when
  // a file's version record is damaged.
  void SetFolder(const std::string& aFolder);
  const std::string& FileSpec() const { return zSpec; }
  void SetFileSpec(const std::string& aSpec) { zSpec = aSpec; }

  // Empties Folder, the subfolders and the files.
  void Clear();
  // Appends, with no check for repeats.
  void AddFolder(const std::string& aName);
  void AddFile(bool aExists, const std::string& aName, const std::string& aVer, std::int64_t aSize,
               TDateTime aDT);

  // Whether a file of that name is listed, names compared ignoring case (CaseFoldKey).
  bool Exists(const std::string& aName) const;
  // Position of the first file of that name (same comparison), or -1. Constant time on average.
  int FileIndex(const std::string& aName) const;

  int FileCount() const { return static_cast<int>(zFiles.size()); }
  int FolderCount() const { return static_cast<int>(zFolders.size()); }
  // The entry at Index (owned by the listing, valid until the next fill); nullptr out of range.
  const TFileInfo* Files(int Index) const { return xxGetFile(Index); }
  // Folder "/" name of the file at Index; empty out of range.
  std::string FileNames(int Index) const { return xxGetFileName(Index); }
  // The subfolder name at Index; empty out of range.
  std::string Folders(int Index) const { return xxGetFolder(Index); }

  // Sorts the files ascending: names or versions by character codes (upper case before lower
  // case), sizes as signed numbers, date-times as numbers. fsoNone does nothing. Equal entries
  // may change places.
  void Sort(TFolderSortOrder aFSO);

  // Replaces aNode's attributes and children by: "Files" and "Folders" (counts), one "Folder"
  // element (attribute "N") per subfolder, then one "File" element per file with the short
  // attributes. Nothing when aNode is none.
  void WriteToXMLnode(TXMLNode aNode) const;
  // Reads a server listing: Folder from "P"; for each child element, names ignoring case,
  // "Folder" adds the subfolder "N", "File" adds an entry read from its short attributes and
  // then overwritten by the long ones ("Name", "Title", "DT", "Ver", and "Size" read as a
  // 32-bit integer), an absent long attribute giving the empty text or 0. Other children are
  // ignored. Unparsable values give their defaults; never raises.
  void ReadFromXMLnode(TXMLNode aNode);

 private:
  const TFileInfo* xxGetFile(int Index) const;
  std::string xxGetFileName(int Index) const;
  std::string xxGetFolder(int Index) const;
  void xxAppend(std::unique_ptr<TFileInfo> aFile);
  void xxReindex();

  platform::FileSystem& zFs;
  platform::Clock& zClock;
  std::string zFolder;
  std::string zSpec = "*.*";
  TFolderSortOrder zFSO = fsoNone;  // kept for the record; nothing reads it
  std::vector<std::unique_ptr<TFileInfo>> zFiles;
  std::vector<std::string> zFolders;
  std::unordered_map<std::string, std::size_t> zIndex;  // CaseFoldKey of a name -> first position
};

// Whether aName matches the file pattern aSpec: "*" any run of characters, "?" one character,
// letters compared ignoring case; "*.*" and "*" match every name, and a pattern ending in ".*"
// also matches the name without that extension ("a.*" matches "a").
bool MatchesFileSpec(const std::string& aName, const std::string& aSpec);

}  // namespace ov8
