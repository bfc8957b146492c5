#pragma once

#include <atomic>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Utility/ocXMLutils.h"
#include "platform/Clock.h"
#include "platform/Env.h"
#include "platform/Http.h"
#include "serverlink/ovSvrInfo.h"

namespace ov8 {

class TFolderInfo;

// The client of the library server's XML-over-HTTP interface: every exchange is one GET of
// "http://" host ":" port "/" command ["?" parameters] whose answer body is an XML document.
// Parameters are written joined by "|", which becomes "&" on the wire; parameter values are
// percent-encoded (UTF-8) first, so a value reaches the server as its own characters.
//
// No request failure is ever raised: no connection, a time-out, an error status or an empty
// body is a false result, and the caller's document keeps its empty root. A body that is not
// XML counts as an answer (true) and leaves the document as it was, that is empty.
//
// Every request uses a client of its own with finite connect and read time-outs
// (HttpOptions), released before the call returns. Requests go to the server record given at
// construction (the shared server record in the programs): its SVRip at its XMLport.
//
// Thread safety: CheckComms and UpdateSvrInfo hold the client's lock for their whole run
// (sleeps included), so two checks never overlap. The other operations take no lock and may
// run on any thread.
class TOVcomms final {
 public:
  // aSvrInfo and aEnv must outlive the client. aCommsIniFile is OV8comms.ini. Requests go
  // through aEnv's HTTP, the discovery's waits through its clock.
  TOVcomms(TSvrInfo& aSvrInfo, std::string aCommsIniFile, platform::Env& aEnv);
  TOVcomms(const TOVcomms&) = delete;
  TOVcomms& operator=(const TOVcomms&) = delete;

  TSvrInfo& SvrInfo() { return zSvrInfo; }
  const std::string& CommsIniFile() const { return zCommsIniFile; }

  // Time-outs and limits of every request; connection reuse is always off.
  void SetHttpOptions(const platform::HttpClientOptions& aOptions);

  // Sends one GET of aURL (every "|" replaced by "&") and loads the answer into XML. True when
  // an answer with a non-empty body and a 2xx status arrived, parsed or not.
  bool xxXMLreq(const std::string& aURL, TXMLDocument& XML);
  // The "info" request to aIP:aPort. On an answer SI's document becomes a copy of it; SI's
  // SVRip becomes aIP in any case. A host that IsServerHost refuses gets no request and
  // counts as not answering.
  bool xxUpdateSvrInfo(const std::string& aIP, std::uint16_t aPort, TSvrInfo& SI);
  // Up to aRetries passes over IPList (comma text) and the fallback lists, sleeping aTestGap
  // seconds after each pass that found nothing. The first accepted address, or empty text.
  std::string xxFindOVserver(std::uint16_t aRetries, std::uint16_t aTestGap,
                             const std::string& IPList);
  // The communications check: the current address first, then discovery among the record's
  // address list. True when the server answered and the record holds its configuration. On
  // failure: logs, shows the dialog when AllowDialogs() and a hook is set, and asks the host
  // to terminate (PostHostQuit).
  //
  // Loopback is a candidate of the discovery only when the current address is loopback or
  // empty, or the record's address list names it: otherwise any local user listening on
  // 127.0.0.1 at the XML port would become the server once the real one failed to answer.
  // A server found at another address than the current one is logged as such.
  bool CheckComms();
  // The address a check should start from: the server the last successful check reached;
  // before any, "SVRip" of the settings file (read without writing it); with neither,
  // "127.0.0.1".
  std::string KnownServer();
  // The "info" request to the record's SVRip; on an answer with content the record's XML
  // becomes the answer (lists included). Logs at level 2.
  bool UpdateSvrInfo();
  // Registers an external engine: "externalengine?type=..|name=..|port=..". True when the
  // answer's root reads ok="1".
  bool XMLexternal(std::uint16_t aType, const std::string& aName, std::uint16_t aPort);

  // The text of the dialog a failed check shows.
  static std::string NoServerMessage(std::uint16_t aXMLport, const std::string& aIPlist);

  // ---- The other commands of the server (ovCommsCatalogue.cpp, ovFolderUpdate.cpp) ----
  // Every request goes to the record's SVRip at its XMLport (xxXMLdownload: to the address
  // given). Parameter values are percent-encoded; integers are decimal, reals and date-times
  // use the process's number format (the decimal separator of the global C++ locale, up to 15
  // significant digits; a date-time as days since 30 December 1899), Booleans "-1" and "0".
  // Failures are false or empty results, except where a download says it raises.
  // The typed settings operations, FileList, DownloadFile and Login hold the client's lock;
  // the others take none.

  // Settings files on the server. xxGetOVini: the trimmed attribute "Value", empty when
  // absent. The others: the attribute "OK" as a Boolean, false when absent.
  std::string xxGetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                         const std::string& Default);
  bool xxSetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                  const std::string& Value);
  bool ClearOViniSection(char WhichINI, const std::string& Section);
  // TheList is emptied, then gets "name=text" for each child of the answer's root.
  bool GetOViniSection(char WhichINI, const std::string& Section, TStringList& TheList);
  // Clears the section, then sets each "name=value" line in order while the results stay
  // true. The last result.
  bool SetOViniSection(char WhichINI, const std::string& Section, const TStringList& TheList);

  // Typed settings: the value received, or the default when nothing usable arrives. A list
  // is kept as one value, its lines joined by the character 18 (a line holding that
  // character or a double quote is quoted); the list form is true when a line arrived.
  // Note the overloads: a float is a real, a double a date-time.
  std::string GetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                       const std::string& Default);
  std::string GetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                       const char* Default);
  std::int32_t GetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                        std::int32_t Default);
  bool GetOVini(char WhichINI, const std::string& Section, const std::string& Ident, bool Default);
  float GetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                 float Default);
  TDateTime GetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                     TDateTime Default);
  bool GetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                TStringList& TheList);
  bool SetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                const std::string& Value);
  bool SetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                const char* Value);
  bool SetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                std::int32_t Value);
  bool SetOVini(char WhichINI, const std::string& Section, const std::string& Ident, bool Value);
  bool SetOVini(char WhichINI, const std::string& Section, const std::string& Ident, float Value);
  bool SetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                TDateTime Value);
  bool SetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                const TStringList& TheList);

  // Records: XML is emptied to a bare root, then takes the answer. True when the answer's
  // root has a child.
  bool XMLresource(std::int32_t aID, TXMLDocument& XML);
  bool XMLpatron(std::int32_t aID, TXMLDocument& XML);
  bool XMLlevel(std::int32_t aLev, TXMLDocument& XML);
  bool XMLgroup(const std::string& aGrp, TXMLDocument& XML);
  bool XMLcirc(char aAction, std::int32_t aLib, std::int32_t aRid, std::int32_t aRcc,
               const std::string& aRtitle, const std::string& aRisbn, const std::string& aRbc,
               float aPrice, std::int32_t aPid, const std::string& aPfn, const std::string& aPgn,
               const std::string& aPgrp, std::int32_t aPlev, TDateTime aDD, TXMLDocument& XML);
  bool OVsearch(const std::string& SrchQry, const std::string& W1, const std::string& W2,
                const std::string& W3, const std::string& W4, const std::string& F1,
                const std::string& F2, const std::string& F3, const std::string& F4,
                std::uint8_t B2, std::uint8_t B3, std::uint8_t B4, const std::string& CollListText,
                bool HideLost, bool HideOrdered, std::int32_t MaxCount, TXMLDocument& XML);

  // Service control: always false. msg gets the answer's attribute "msg".
  bool XMLsvcRestart(const std::string& aSvc);
  bool XMLsvcStatus(const std::string& aSvc, std::string& msg);

  // Lookups. FindBarcode: TheKind "?" and TheID 0 unless the answer has a type; true when
  // TheID > 0; a blank code sends nothing. Lookup: TheResult gets one entry per child of the
  // answer (attributes "s" and "k"); blank text sends nothing.
  bool FindBarcode(const std::string& aBC, char& TheKind, std::int32_t& TheID, std::string& TheMkr,
                   std::string& TheTxt, std::string& TheColl);
  struct TLookupEntry {
    std::string Text;
    std::int32_t Key = 0;
    bool operator==(const TLookupEntry&) const = default;
  };
  void Lookup(std::int32_t WhichList, const std::string& TheText,
              std::vector<TLookupEntry>& TheResult);

  // Pictures: downloads the file the server names into the web image folder
  // (ServerPaths().Folders.WWWimg) and gives its local path. Download errors are raised.
  std::string UpdatePhoto(std::int32_t aID);
  std::string UpdateCover(std::int32_t aID, const std::string& aISBN);

  // Files. FileInfo: true when the server has the file (fVer, fDT from the answer; fSize
  // keeps the value passed in); false with fSize, fDT 0 and fVer empty when it has not.
  bool FileInfo(char aSFT, const std::string& aFilename, std::int64_t& fSize, std::string& fVer,
                TDateTime& fDT);
  // FolderInfo is cleared, then gets the answer's "Folder" and "Files" children. Always false.
  bool FileList(char aSFT, TFolderInfo& FolderInfo);
  // GET "fileget?sft=..|file=.." ("|" kept on the wire) from aIP:aPort. A non-empty body
  // replaces TheLocalPath "/" (file-name part of TheFilename) whole: the file is written aside
  // and renamed into place, so a failed download leaves the old file as it was. True when
  // the body was not empty. Raises EOV8Error when no answer arrives, on an error status, when
  // the file-name part is not a plain name inside the folder, or when the file cannot be
  // written.
  bool xxXMLdownload(const std::string& aIP, std::uint16_t aPort, char aSFT,
                     const std::string& TheFilename, const std::string& TheLocalPath);
  bool DownloadFile(char aSFT, const std::string& aFilename, const std::string& aLocPath);

  // Sends nothing: M empty, X 0, C "FFFF", logs the failure, false.
  bool Login(const std::string& aUser, const std::string& aPswd, std::string& M, std::int32_t& X,
             std::string& C);

  // Starts one TFolderUpdateThread on the record's SVRip and XMLport with synchronisation on,
  // and returns at once.
  void UpgradeFolder(char aSFT, const std::string& aFolder, const std::string& aSpec,
                     bool aForceAll);
  // Brings the local file FN up to date from the server. True when the file is current or was
  // downloaded; false when the download failed or gave 10 bytes or fewer. Download errors are
  // raised.
  bool UpgradeFile(char aSFT, const std::string& FN);

  // The settings a client made for another thread (TFolderUpdateThread) copies from this one.
  platform::HttpClientOptions HttpOptions();
  platform::Env& Env() const { return zEnv; }
  // A stop that ends the waits between the passes of the search for the server, and the
  // search with them, and every request on its way to the server (nullptr: none). Given to
  // the clients this object makes, and to the folder updates it starts.
  void SetStop(const platform::StopSignal* aStop) { zStop.store(aStop); }

 private:
  // One request to the record's server: the command, its query ("" or "?..."), the answer.
  bool xxAsk(const std::string& aCommand, const std::string& aQuery, TXMLDocument& aReply);
  // A record request: XML emptied, then the answer; true when its root has a child.
  bool xxRecord(const std::string& aLabel, const std::string& aCommand, const std::string& aQuery,
                TXMLDocument& XML);

 public:
  // ---- end of the other commands ----

 private:
  bool xxProbe(const std::string& aCandidate, std::string& aFallback);
  // aLoopback false: loopback entries are passed over.
  std::string xxWalk(const std::string& aList, std::string& aFallback, bool aLoopback);
  std::string xxFind(std::uint16_t aRetries, std::uint16_t aTestGap, const std::string& aList,
                     bool aLoopback);
  std::string xxRequestURL(const std::string& aIP, std::uint16_t aPort,
                           const std::string& aCommand) const;

  std::mutex zLock;
  TSvrInfo& zSvrInfo;
  const std::string zCommsIniFile;
  platform::Env& zEnv;
  std::atomic<const platform::StopSignal*> zStop{nullptr};
  std::mutex zSettingsLock;  // guards the settings below
  platform::HttpClientOptions zHttpOptions;
  std::string zKnownServer;
};

// A request parameter value as it goes on the wire: percent-encoded UTF-8.
std::string OVparam(const std::string& aValue);

// The process-wide switch that lets shared components show dialogs; on until a program turns
// it off (the engine's run routine does). Safe from any thread.
bool AllowDialogs();
void SetAllowDialogs(bool aValue);

// Shows a modal message with one OK button. Only a desktop program installs one; without it
// nothing is shown. Safe from any thread; the hook runs on the thread that shows the message.
using TDialogHook = std::function<void(const std::string& aText)>;
void SetDialogHook(TDialogHook aHook);
// Calls the hook when AllowDialogs() and a hook is set.
void ShowDialog(const std::string& aText);

// Asks the host program to end: posts the quit message to the calling thread's message queue,
// which that thread's loop sees. A thread that runs no loop is ended by its own rule.
void PostHostQuit();

// The process-wide server client, on SharedSvrInfo() and the communications settings file.
// Raises EAssertionFailed before ServerLinkStartup.
TOVcomms& OVcomms();

// Creates the shared server record and the shared server client on aEnv (after ServerStartup,
// which gives the settings file's path). ServerLinkShutdown releases both; the end of the
// process does so too.
void ServerLinkStartup(platform::Env& aEnv);
void ServerLinkShutdown();

}  // namespace ov8
