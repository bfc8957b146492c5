/*
 * Implements the library server client: each request builds an http URL, fetches it with a fresh
 * HTTP client and loads a non-empty 2xx body into an XML document, reporting failures to the
 * failure log instead of raising them. CheckComms asks the record's current address for "info",
 * then searches the record's address list. It probes candidates and follows the list a rejecting
 * or silent probe hands back, pass after pass with clock sleeps between, and saves the address
 * found to the settings file and zKnownServer. Alongside sit the process-wide dialog switch and
 * hook, and the shared client made and released by startup and shutdown.
 */
#include "serverlink/ovComms.h"

#include <atomic>

#include "Utility/ocClasses.h"
#include "Utility/ocFailureLog.h"
#include "Utility/ocINI.h"
#include "Utility/ocLog.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/MessageQueue.h"
#include "platform/Text.h"
#include "serverlink/ovCommsText.h"
#include "serverlink/ovVariables.h"

namespace ov8 {
namespace {

constexpr const char* kCommsSection = "OVsvr";

// True when the body begins with a UTF-8, UTF-16 little-endian or UTF-16 big-endian byte-order
// mark; rfind at position 0 tests only the prefix.
bool HasByteOrderMark(const std::string& aBody) {
  return aBody.rfind("\xEF\xBB\xBF", 0) == 0 || aBody.rfind("\xFF\xFE", 0) == 0 ||
         aBody.rfind("\xFE\xFF", 0) == 0;
}

std::atomic<bool> gAllowDialogs{true};
std::mutex gDialogLock;
TDialogHook gDialogHook;

std::unique_ptr<TOVcomms> gOVcomms;

// Loopback stands among the candidates only where the settings put it (the current address,
// or the address list), or where nothing else is known.
bool LoopbackMayBeProbed(const std::string& aCurrent, const std::string& aCandidates) {
  // An empty or loopback current address allows loopback, as does any loopback entry in the comma
  // list.
  if (aCurrent.empty() || IsLoopbackHost(aCurrent)) return true;
  for (const TCommaItem& item : SplitCommaText(aCandidates)) {
    if (IsLoopbackHost(item.Text)) return true;
  }
  return false;
}

}  // namespace

std::string OVparam(const std::string& aValue) { return platform::PercentEncode(aValue); }

bool AllowDialogs() { return gAllowDialogs.load(); }
void SetAllowDialogs(bool aValue) { gAllowDialogs.store(aValue); }

void SetDialogHook(TDialogHook aHook) {
  std::lock_guard lock(gDialogLock);
  gDialogHook = std::move(aHook);
}

// The hook is copied under the lock and called after its release, so a modal dialog does not hold
// the lock and the hook may itself call SetDialogHook without deadlocking.
void ShowDialog(const std::string& aText) {
  if (!AllowDialogs()) return;
  TDialogHook hook;
  {
    std::lock_guard lock(gDialogLock);
    hook = gDialogHook;
  }
  if (hook) hook(aText);
}

void PostHostQuit() { platform::ThreadMessageQueue()->PostQuit(0); }

TOVcomms::TOVcomms(TSvrInfo& aSvrInfo, std::string aCommsIniFile, platform::Env& aEnv)
    : zSvrInfo(aSvrInfo), zCommsIniFile(std::move(aCommsIniFile)), zEnv(aEnv) {
  zHttpOptions.ReuseConnections = false;
}

void TOVcomms::SetHttpOptions(const platform::HttpClientOptions& aOptions) {
  std::lock_guard lock(zSettingsLock);
  zHttpOptions = aOptions;
  zHttpOptions.ReuseConnections = false;
}

std::string TOVcomms::xxRequestURL(const std::string& aIP, std::uint16_t aPort,
                                   const std::string& aCommand) const {
  return "http://" + aIP + ":" + std::to_string(aPort) + "/" + aCommand;
}

bool TOVcomms::xxXMLreq(const std::string& aURL, TXMLDocument& XML) {
  const platform::HttpClientOptions options = HttpOptions();
  std::string url = aURL;
  for (char& c : url) {
    if (c == '|') c = '&';
  }
  bool success = false;
  try {
    platform::HttpResponse response;
    {
      // A client of its own, gone before we return: requests share no connection.
      std::unique_ptr<platform::HttpClient> client = zEnv.GetHttp().NewClient(options);
      response = client->Get(url);
    }
    // success is fixed before parsing, so a body that then fails to parse still returns true.
    success = response.IsSuccess() && !response.Body.empty();
    // The callers see false only; the log says why.
    if (response.Stopped) {
      // Stopping is no failure of the server's.
    } else if (!response.Ok) {
      FailureLog().Report("library server " + response.Error,
                          "library server not reached (" + url + "): " + response.Error);
    } else if (!success) {
      const std::string status = std::to_string(response.Status) + " " + response.Reason;
      FailureLog().Report("library server HTTP " + status,
                          "library server answered HTTP " + status + " (" + url + ")");
    }
    if (success) {
      // With a byte-order mark the parser decodes by it; otherwise the body is UTF-8, the
      // system's 8-bit code page here.
      XML.LoadFromText(HasByteOrderMark(response.Body)
                           ? response.Body
                           : platform::DecodeToUtf8(response.Body, "utf-8"));
    }
  } catch (const std::exception& e) {
    // An answer that does not parse still counts as an answer; the document keeps what it had.
    FailureLog().Report("library server unreadable",
                        "library server's answer is not readable (" + url + "): " + e.what());
  }
  return success;
}

bool TOVcomms::xxUpdateSvrInfo(const std::string& aIP, std::uint16_t aPort, TSvrInfo& SI) {
  TTraceScope traced("GetServerInfo");
  std::unique_ptr<TXMLDocument> reply = XMLNewDocument("root");
  // Hosts come from settings and from the servers' own address lists: one that is not a
  // host would put its own path or credentials into the address. It gets no request.
  const bool result = IsServerHost(aIP) && xxXMLreq(xxRequestURL(aIP, aPort, "info"), *reply);
  if (result) SI.CopyFrom(*reply);
  // The address is recorded even when no answer came, so a failed probe leaves SI naming aIP.
  SI.SetSVRip(aIP);
  return result;
}

bool TOVcomms::xxProbe(const std::string& aCandidate, std::string& aFallback) {
  TTraceScope traced("TestComms : " + aCandidate);
  // A fresh record lists this machine's own addresses until a server answers with its own.
  TSvrInfo fresh(zEnv);
  const bool answered = xxUpdateSvrInfo(aCandidate, zSvrInfo.XMLport(), fresh);
  const std::string listed = fresh.SVRiplist();
  const bool accepted =
      answered && ("," + listed + ",127.0.0.1,").find("," + aCandidate + ",") != std::string::npos;
  if (!accepted) aFallback = listed;
  return accepted;
}

std::string TOVcomms::xxWalk(const std::string& aList, std::string& aFallback, bool aLoopback) {
  std::string result;
  aFallback.clear();
  for (const TCommaItem& item : SplitCommaText(aList)) {
    // The walk ends at the first accepted candidate or at the first probe that handed back a
    // non-empty fallback, so later entries wait for the next pass.
    if (!result.empty() || !aFallback.empty()) break;
    // An entry that is no host (a server's list may hold anything) is passed over.
    if (!IsServerHost(item.Text)) continue;
    if (!aLoopback && IsLoopbackHost(item.Text)) continue;
    if (xxProbe(item.Text, aFallback)) result = item.Text;
  }
  return result;
}

std::string TOVcomms::xxFindOVserver(std::uint16_t aRetries, std::uint16_t aTestGap,
                                     const std::string& IPList) {
  return xxFind(aRetries, aTestGap, IPList, true);
}

std::string TOVcomms::xxFind(std::uint16_t aRetries, std::uint16_t aTestGap,
                             const std::string& aList, bool aLoopback) {
  TTraceScope traced("xxFindOVserver : " + aList);
  std::string result;
  std::string fallback;
  // Each pass walks the list, then once the fallback that walk produced; aRetries 0 makes no pass
  // and gives empty text. After a pass that found nothing, the sleep of aTestGap seconds runs, and
  // SleepFor returning false ends the search.
  for (std::uint16_t pass = 0; result.empty() && pass < aRetries; ++pass) {
    result = xxWalk(aList, fallback, aLoopback);
    if (result.empty() && !fallback.empty()) {
      const std::string others = fallback;
      result = xxWalk(others, fallback, aLoopback);
    }
    if (result.empty())
      if (!zEnv.GetClock().SleepFor(std::chrono::milliseconds(std::int64_t{aTestGap} * 1000),
                                    zStop.load()))
        break;  // a stop ends the search at once
  }
  return result;
}

std::string TOVcomms::NoServerMessage(std::uint16_t aXMLport, const std::string& aIPlist) {
  return "Could NOT contact the Orvanta Server\ron port " + std::to_string(aXMLport) +
         " \"locally\" or at \r" + aIPlist + "\r\r Please consult your local Network Administrator";
}

bool TOVcomms::CheckComms() {
  std::lock_guard lock(zLock);
  TTraceScope traced("CheckComms");
  // Reads a number from the OVsvr section of the comms settings, 30 when absent, narrowed to 16
  // bits.
  auto setting = [this](const char* aKey) {
    return static_cast<std::uint16_t>(
        GetINIInteger(zEnv.GetFileSystem(), zCommsIniFile, kCommsSection, aKey, 30));
  };
  const std::uint16_t testGap = setting("TestGap");
  const std::uint16_t testRetries = setting("TestRetries");
  AppLog().Trace("Inter-Test Delay : " + std::to_string(testGap));
  AppLog().Trace("Test Retries : " + std::to_string(testRetries));

  const std::string current = zSvrInfo.SVRip();
  // This also sets the record's SVRip to the current address, answer or not.
  bool result = xxUpdateSvrInfo(current, zSvrInfo.XMLport(), zSvrInfo);
  if (!result) {
    const std::string candidates = zSvrInfo.SVRiplist() + ",";
    AppLog().Log(1, "Checking for server on port " + std::to_string(zSvrInfo.XMLport()) + " at " +
                        candidates);
    const std::string found =
        xxFind(testRetries, testGap, candidates, LoopbackMayBeProbed(current, candidates));
    // SVRip takes whatever the search found, empty text when nothing answered, and the record is
    // refreshed from the found server before anything is saved.
    zSvrInfo.SetSVRip(found);
    if (!found.empty()) result = xxUpdateSvrInfo(found, zSvrInfo.XMLport(), zSvrInfo);
    if (result) {
      if (!current.empty() && found != current) {
        AppLog().Log(1, "Library server at " + current + " did not answer; now using " + found);
      }
      // Only a successful search writes SVRip and XMLport back; an answer at the current address
      // leaves the settings file untouched.
      SetINIString(zEnv.GetFileSystem(), zCommsIniFile, kCommsSection, "SVRip", found);
      SetINIString(zEnv.GetFileSystem(), zCommsIniFile, kCommsSection, "XMLport",
                   std::to_string(zSvrInfo.XMLport()));
    }
  }
  if (result) {
    {
      std::lock_guard known(zSettingsLock);
      // From here KnownServer returns this address without reading the settings file.
      zKnownServer = zSvrInfo.SVRip();
    }
    AppLog().Log(1, "Orvanta Communications OK");
  } else {
    AppLog().Log(1, "Could NOT connect to Orvanta server");
    ShowDialog(NoServerMessage(zSvrInfo.XMLport(), zSvrInfo.SVRiplist()));
    PostHostQuit();
  }
  return result;
}

std::string TOVcomms::KnownServer() {
  {
    std::lock_guard lock(zSettingsLock);
    if (!zKnownServer.empty()) return zKnownServer;
  }
  const std::string saved =
      TINI(zCommsIniFile, zEnv.GetFileSystem()).ReadString(kCommsSection, "SVRip", "");
  // A saved value that IsServerHost refuses is treated as no value.
  return IsServerHost(saved) ? saved : "127.0.0.1";
}

bool TOVcomms::UpdateSvrInfo() {
  TTraceScope traced("CheckComms " + zSvrInfo.SVRip() + " : " + std::to_string(zSvrInfo.XMLport()));
  std::lock_guard lock(zLock);
  std::unique_ptr<TXMLDocument> reply = XMLNewDocument("root");
  if (!xxXMLreq(xxRequestURL(zSvrInfo.SVRip(), zSvrInfo.XMLport(), "info"), *reply)) {
    AppLog().Log(2, "OVv8 Server failed to respond");
  }
  // Success rests on the answer's content, not on the request's result: an unparsed body leaves
  // the fresh root childless and the call false.
  if (reply->Root().first_child()) {
    AppLog().Log(2, "OVv8 Server responding OK");
    // The lists travel inside the document, so their separators are kept in the text.
    zSvrInfo.SetXML(XMLDocumentText(*reply, true));
    return true;
  }
  AppLog().Log(2, "OVv8 Server failed to return configuration details");
  return false;
}

bool TOVcomms::XMLexternal(std::uint16_t aType, const std::string& aName, std::uint16_t aPort) {
  TTraceScope traced("XMLexternal");
  std::unique_ptr<TXMLDocument> reply = XMLNewDocument("root");
  const std::string url = xxRequestURL(zSvrInfo.SVRip(), zSvrInfo.XMLport(), "externalengine") +
                          "?type=" + std::to_string(aType) + "|name=" + OVparam(aName) +
                          "|port=" + std::to_string(aPort);
  xxXMLreq(url, *reply);
  // A failed request leaves the root without the attribute, so the default 0 gives false.
  return XMLGetAttr(reply->Root(), "ok", std::int32_t{0}) == 1;
}

TOVcomms& OVcomms() {
  // Throws before ServerLinkStartup and again after ServerLinkShutdown.
  if (!gOVcomms) throw EAssertionFailed("Error : the shared server client does not exist");
  return *gOVcomms;
}

void ServerLinkStartup(platform::Env& aEnv) {
  // The record is made first because the client keeps a reference to it; shutdown releases the
  // client before the record for the same reason.
  SetSharedSvrInfo(std::make_unique<TSvrInfo>(aEnv));
  gOVcomms = std::make_unique<TOVcomms>(SharedSvrInfo(), ServerPaths().CommsIniFile, aEnv);
}

void ServerLinkShutdown() {
  gOVcomms.reset();
  SetSharedSvrInfo(nullptr);
}

}  // namespace ov8
