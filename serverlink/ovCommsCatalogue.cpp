// The library server's commands beyond discovery and registration: settings files, records,
// circulation, search, lookups, service control, pictures and files.
#include <string>

#include "Utility/ocLog.h"
#include "Utility/ocTextConv.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "serverlink/ovComms.h"
#include "serverlink/ovCommsText.h"
#include "serverlink/ovVariables.h"

namespace ov8 {
namespace {

// Joins the lines of a list kept as one settings value. Lines holding it or a double quote
// are quoted (inner quotes doubled), and so are lines that trimming the value would change.
constexpr char kListSeparator = '\x12';

// The query of one request: the first parameter after "?", each further one after "|" (the
// transport turns those into "&"). Keys carry their own "=" (the search's "HL" and "HO"
// have none); values are percent-encoded.
class TParams final {
 public:
  // The first pair opens the query with "?" and each later pair is joined with "|". The key goes
  // in exactly as given, and only the value passes through OVparam. Example: Int("id=", 42) on an
  // empty query gives "?id=" followed by OVparam of "42".
  TParams& Text(const char* aKey, const std::string& aValue) {
    zQuery += zQuery.empty() ? "?" : "|";
    zQuery += aKey;
    zQuery += OVparam(aValue);
    return *this;
  }
  TParams& Char(const char* aKey, char aValue) { return Text(aKey, std::string(1, aValue)); }
  TParams& Int(const char* aKey, std::int64_t aValue) { return Text(aKey, std::to_string(aValue)); }
  // Booleans travel in the server's form from OVboolText, "-1" or "0", not as "true" or "false".
  TParams& Bool(const char* aKey, bool aValue) { return Text(aKey, OVboolText(aValue)); }
  const std::string& Query() const { return zQuery; }

 private:
  // Stays empty until the first pair is added, so the Query() of a TParams with no pairs is an
  // empty string and the command goes out with no "?".
  std::string zQuery;
};

std::string WhichText(char aWhich) { return std::string(1, aWhich); }

// True when the reply has a root holding at least one child node of any kind. The record commands
// and the search use this as their success test.
bool HasChild(const TXMLDocument& aXML) { return aXML.Root() && aXML.Root().first_child(); }

// Empties a caller's document to a bare root, so that it holds nothing but the answer.
void ResetReply(TXMLDocument& aXML) {
  // The whole DOM is cleared before the new root is added, so no node from an earlier answer
  // survives into the child test or count made afterwards.
  aXML.DOM().reset();
  aXML.DOM().append_child("root");
  aXML.SetActive(true);
}

// One typed settings operation: the client's lock and the trace label around the call.
template <typename Call>
auto TypedSetting(std::mutex& aLock, const char* aLabel, Call aCall) {
  // The lock is held from before the trace scope opens until after it closes, because locals are
  // destroyed in reverse order. Typed settings calls that share this lock therefore never run
  // their requests at the same time.
  std::lock_guard lock(aLock);
  TTraceScope traced(aLabel);
  return aCall();
}

}  // namespace

platform::HttpClientOptions TOVcomms::HttpOptions() {
  std::lock_guard lock(zSettingsLock);
  // This is a copy read under zSettingsLock, so the stop filled in below never alters the stored
  // options. A stop that the stored options already carry is kept as it is.
  platform::HttpClientOptions options = zHttpOptions;
  // The run's stop ends a request on its way as it ends the waits between requests.
  if (!options.Stop) options.Stop = zStop.load();
  return options;
}

// The address is built from the server's host, its XML port and the command, and the query is
// appended as built, "|" separators included. The result of xxXMLreq is passed back unchanged.
bool TOVcomms::xxAsk(const std::string& aCommand, const std::string& aQuery, TXMLDocument& aReply) {
  return xxXMLreq(xxRequestURL(zSvrInfo.SVRip(), zSvrInfo.XMLport(), aCommand) + aQuery, aReply);
}

bool TOVcomms::xxRecord(const std::string& aLabel, const std::string& aCommand,
                        const std::string& aQuery, TXMLDocument& XML) {
  TTraceScope traced(aLabel);
  // The caller's document is emptied first, so what it holds afterwards, and the child test below,
  // come only from this answer. The result of xxAsk is not consulted.
  ResetReply(XML);
  xxAsk(aCommand, aQuery, XML);
  return HasChild(XML);
}

// ---- Settings files on the server ----

std::string TOVcomms::xxGetOVini(char WhichINI, const std::string& Section,
                                 const std::string& Ident, const std::string& Default) {
  TTraceScope traced("xxGetOVini : W=" + WhichText(WhichINI) + "  S=" + Section + "  I=" + Ident);
  auto reply = XMLNewDocument("root");
  TParams params;
  // Default is sent as V=. The value returned is only what the answer's root carries in its
  // "Value" attribute, so an answer without that attribute gives an empty string rather than
  // Default.
  params.Char("W=", WhichINI).Text("S=", Section).Text("P=", Ident).Text("V=", Default);
  xxAsk("iniget", params.Query(), *reply);
  const std::string value = XMLGetAttr(reply->Root(), "Value", "");
  AppLog().Trace(value);
  return value;
}

bool TOVcomms::xxSetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                          const std::string& Value) {
  TTraceScope traced("xxSetOVini : W=" + WhichText(WhichINI) + "  S=" + Section + "  I=" + Ident +
                     " V=" + Value);
  auto reply = XMLNewDocument("root");
  TParams params;
  params.Char("W=", WhichINI).Text("S=", Section).Text("P=", Ident).Text("V=", Value);
  xxAsk("iniset", params.Query(), *reply);
  // True only when the answer's "OK" attribute reads as true under ParseOVbool, such as "true" or
  // a non-zero integer like "-1". A missing or unreadable attribute counts as failure.
  return ParseOVbool(XMLGetAttr(reply->Root(), "OK", "")).value_or(false);
}

bool TOVcomms::ClearOViniSection(char WhichINI, const std::string& Section) {
  TTraceScope traced("ClearOViniSection : W=" + WhichText(WhichINI) + "  S=" + Section);
  auto reply = XMLNewDocument("root");
  TParams params;
  params.Char("W=", WhichINI).Text("S=", Section);
  xxAsk("iniclear", params.Query(), *reply);
  return ParseOVbool(XMLGetAttr(reply->Root(), "OK", "")).value_or(false);
}

bool TOVcomms::GetOViniSection(char WhichINI, const std::string& Section, TStringList& TheList) {
  TTraceScope traced("xxGetOViniSection : W=" + WhichText(WhichINI) + "  S=" + Section);
  // The list is emptied before the request, so even on failure it holds only this answer's lines.
  TheList.clear();
  auto reply = XMLNewDocument("root");
  TParams params;
  params.Char("W=", WhichINI).Text("S=", Section);
  xxAsk("inisection", params.Query(), *reply);
  // Each element child of the answer becomes one "name=text" line, in answer order. Text and
  // comment nodes between the elements are skipped.
  for (TXMLNode child : reply->Root().children()) {
    if (child.type() != pugi::node_element) continue;
    TheList.push_back(std::string(child.name()) + "=" + child.text().as_string());
  }
  return ParseOVbool(XMLGetAttr(reply->Root(), "OK", "")).value_or(false);
}

bool TOVcomms::SetOViniSection(char WhichINI, const std::string& Section,
                               const TStringList& TheList) {
  TTraceScope traced("xxSetOVinisection : W=" + WhichText(WhichINI) + "  S=" + Section);
  // The section is rewritten by clearing it and then setting each line in turn. With an empty
  // list, the result is just the result of the clear.
  bool result = ClearOViniSection(WhichINI, Section);
  // The loop stops at the first failed write, so the section then holds only the lines written
  // before it.
  for (std::size_t i = 0; result && i < TheList.size(); ++i) {
    const std::string& line = TheList[i];
    // The key is the text before the first "=" and the value is everything after it. "A=b=c" sets
    // "A" to "b=c". A line with no "=" becomes a key with an empty value, because substr(0, npos)
    // takes the whole line.
    const std::size_t equals = line.find('=');
    result = xxSetOVini(WhichINI, Section, line.substr(0, equals),
                        equals == std::string::npos ? std::string() : line.substr(equals + 1));
  }
  return result;
}

// ---- Typed settings ----

std::string TOVcomms::GetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                               const std::string& Default) {
  // The typed reads and writes run under zLock. The xx calls and the section calls shown here do
  // not take that lock themselves.
  return TypedSetting(zLock, "GetOVini (String)",
                      [&] { return xxGetOVini(WhichINI, Section, Ident, Default); });
}

std::string TOVcomms::GetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                               const char* Default) {
  // A string literal picks this overload as an exact match. Without it, "x" would convert to bool,
  // a standard conversion that beats the user-defined one to std::string, and land in the Boolean
  // overload.
  return GetOVini(WhichINI, Section, Ident, std::string(Default));
}

std::int32_t TOVcomms::GetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                                std::int32_t Default) {
  return TypedSetting(zLock, "GetOVini (Integer)", [&] {
    // Default is sent as its decimal text and is also the result whenever the answer does not
    // parse as a 32-bit integer.
    return ParseInteger32(xxGetOVini(WhichINI, Section, Ident, std::to_string(Default)))
        .value_or(Default);
  });
}

bool TOVcomms::GetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                        bool Default) {
  return TypedSetting(zLock, "GetOVini : Boolean", [&] {
    // Written as "-1" or "0" and read back through ParseOVbool, so "True", "1" and "-1" all give
    // true. Text that is neither word nor integer gives Default.
    return ParseOVbool(xxGetOVini(WhichINI, Section, Ident, OVboolText(Default))).value_or(Default);
  });
}

float TOVcomms::GetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                         float Default) {
  return TypedSetting(zLock, "GetOVini : Single", [&] {
    // The answer is read as a double in locale form and narrowed to float. Text that is not a
    // number gives Default.
    const auto value =
        ParseLocaleNumber(xxGetOVini(WhichINI, Section, Ident, LocaleNumber(Default)));
    return value ? static_cast<float>(*value) : Default;
  });
}

TDateTime TOVcomms::GetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                             TDateTime Default) {
  return TypedSetting(zLock, "GetOVini : DateTime", [&] {
    // The date goes out as the number LocaleNumber writes for it and comes back through
    // ParseLocaleNumber. Text that is not a number gives Default.
    return ParseLocaleNumber(xxGetOVini(WhichINI, Section, Ident, LocaleNumber(Default)))
        .value_or(Default);
  });
}

bool TOVcomms::GetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                        TStringList& TheList) {
  return TypedSetting(zLock, "GetOVini : List", [&] {
    // A missing key is requested with an empty default. The result only says whether the split
    // produced any line.
    TheList = SplitQuotedList(xxGetOVini(WhichINI, Section, Ident, ""), kListSeparator);
    return !TheList.empty();
  });
}

bool TOVcomms::SetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                        const std::string& Value) {
  return TypedSetting(zLock, "SetOVini : String",
                      [&] { return xxSetOVini(WhichINI, Section, Ident, Value); });
}

bool TOVcomms::SetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                        const char* Value) {
  return SetOVini(WhichINI, Section, Ident, std::string(Value));
}

bool TOVcomms::SetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                        std::int32_t Value) {
  return TypedSetting(zLock, "SetOVini (Integer)",
                      [&] { return xxSetOVini(WhichINI, Section, Ident, std::to_string(Value)); });
}

bool TOVcomms::SetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                        bool Value) {
  // The value goes out through OVboolText as "-1" or "0", the same form the Boolean read accepts.
  return TypedSetting(zLock, "SetOVini : Integer",
                      [&] { return xxSetOVini(WhichINI, Section, Ident, OVboolText(Value)); });
}

bool TOVcomms::SetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                        float Value) {
  // The float overload of LocaleNumber is used, so 12.3f is written as "12.3" and not with the
  // digits that widening to double adds.
  return TypedSetting(zLock, "SetOVini : Float",
                      [&] { return xxSetOVini(WhichINI, Section, Ident, LocaleNumber(Value)); });
}

bool TOVcomms::SetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                        TDateTime Value) {
  return TypedSetting(zLock, "SetOVini : DateTime",
                      [&] { return xxSetOVini(WhichINI, Section, Ident, LocaleNumber(Value)); });
}

bool TOVcomms::SetOVini(char WhichINI, const std::string& Section, const std::string& Ident,
                        const TStringList& TheList) {
  return TypedSetting(zLock, "SetOVini : List", [&] {
    // The lines are joined with kListSeparator and quoted as described at that constant, so the
    // list overload of GetOVini can split them back into the same lines.
    return xxSetOVini(WhichINI, Section, Ident, JoinQuotedList(TheList, kListSeparator));
  });
}

// ---- Records, circulation and search ----

bool TOVcomms::XMLresource(std::int32_t aID, TXMLDocument& XML) {
  // Each record fetch sends a single key and reports whether the answer placed any child under the
  // root of XML.
  return xxRecord("XMLresource", "resourceget", TParams().Int("id=", aID).Query(), XML);
}

bool TOVcomms::XMLpatron(std::int32_t aID, TXMLDocument& XML) {
  return xxRecord("XMLpatron", "patronget", TParams().Int("id=", aID).Query(), XML);
}

bool TOVcomms::XMLlevel(std::int32_t aLev, TXMLDocument& XML) {
  return xxRecord("XMLlevel", "levelget", TParams().Int("level=", aLev).Query(), XML);
}

bool TOVcomms::XMLgroup(const std::string& aGrp, TXMLDocument& XML) {
  return xxRecord("XMLgroup", "groupget", TParams().Text("group=", aGrp).Query(), XML);
}

bool TOVcomms::XMLcirc(char aAction, std::int32_t aLib, std::int32_t aRid, std::int32_t aRcc,
                       const std::string& aRtitle, const std::string& aRisbn,
                       const std::string& aRbc, float aPrice, std::int32_t aPid,
                       const std::string& aPfn, const std::string& aPgn, const std::string& aPgrp,
                       std::int32_t aPlev, TDateTime aDD, TXMLDocument& XML) {
  TParams params;
  // The price and the due date go out in locale number form, so their decimal separator follows
  // the process's locale. The action travels as one character.
  params.Char("A=", aAction)
      .Int("L=", aLib)
      .Int("R=", aRid)
      .Int("X=", aRcc)
      .Text("T=", aRtitle)
      .Text("I=", aRisbn)
      .Text("acqprice=", LocaleNumber(aPrice))
      .Text("B=", aRbc)
      .Int("P=", aPid)
      .Text("F=", aPfn)
      .Text("G=", aPgn)
      .Text("C=", aPgrp)
      .Int("V=", aPlev)
      .Text("D=", LocaleNumber(aDD));
  return xxRecord("XMLcirc", "circ", params.Query(), XML);
}

bool TOVcomms::OVsearch(const std::string& SrchQry, const std::string& W1, const std::string& W2,
                        const std::string& W3, const std::string& W4, const std::string& F1,
                        const std::string& F2, const std::string& F3, const std::string& F4,
                        std::uint8_t B2, std::uint8_t B3, std::uint8_t B4,
                        const std::string& CollListText, bool HideLost, bool HideOrdered,
                        std::int32_t MaxCount, TXMLDocument& XML) {
  TTraceScope traced("OVsearch");
  // The document is reset before the request, so the count below sees only this search's answer.
  ResetReply(XML);
  TParams params;
  // T= is always 1 and V= always "true". Each B value goes out as a decimal integer just before
  // the word and field of the same number.
  params.Int("T=", 1)
      .Text("SQ=", SrchQry)
      .Text("W1=", W1)
      .Text("F1=", F1)
      .Int("B2=", B2)
      .Text("W2=", W2)
      .Text("F2=", F2)
      .Int("B3=", B3)
      .Text("W3=", W3)
      .Text("F3=", F3)
      .Int("B4=", B4)
      .Text("W4=", W4)
      .Text("F4=", F4)
      .Text("CL=", CollListText)
      .Bool("HL", HideLost)
      .Bool("HO", HideOrdered)
      .Text("V=", "true")
      .Int("N=", MaxCount);
  xxAsk("search", params.Query(), XML);
  int children = 0;
  for (TXMLNode child : XML.Root().children()) children += child ? 1 : 0;
  // Every root child is counted, and the log shows the count less two: an answer with 5 children
  // logs 3.
  AppLog().Trace("\"found\"     : " + std::to_string(children - 2));
  return HasChild(XML);
}

// ---- Service control ----

bool TOVcomms::XMLsvcRestart(const std::string& aSvc) {
  TTraceScope traced("XMLsvcRestart");
  auto reply = XMLNewDocument("root");
  // This query is written directly with "&" between its pairs instead of being built through
  // TParams.
  xxAsk("service", "?A=R&C=" + OVparam(aSvc), *reply);
  return false;
}

bool TOVcomms::XMLsvcStatus(const std::string& aSvc, std::string& msg) {
  TTraceScope traced("XMLsvcStatus");
  auto reply = XMLNewDocument("root");
  xxAsk("service", "?A=S&C=" + OVparam(aSvc), *reply);
  // msg is the "msg" attribute of the answer's root, and is empty when the answer lacks it.
  msg = XMLGetAttr(reply->Root(), "msg", "");
  return false;
}

// ---- Lookups ----

bool TOVcomms::FindBarcode(const std::string& aBC, char& TheKind, std::int32_t& TheID,
                           std::string& TheMkr, std::string& TheTxt, std::string& TheColl) {
  // All outputs are set before any check, so every early return leaves them at '?', 0 and empty
  // strings.
  TheKind = '?';
  TheID = 0;
  TheMkr.clear();
  TheTxt.clear();
  TheColl.clear();
  const std::string code = Trim(aBC);
  // A code that is blank after trimming sends no request.
  if (code.empty()) return false;
  auto reply = XMLNewDocument("root");
  xxAsk("barcode", TParams().Text("bc=", code).Query(), *reply);
  const TXMLNode root = reply->Root();
  const std::string type = ReplyValue(root, "type");
  // The first character of the "type" value becomes the kind. With no type the kind stays '?' and
  // the other values are not read.
  if (!type.empty()) TheKind = type.front();
  if (TheKind != '?') {
    TheID = ParseDecimal32(ReplyValue(root, "id")).value_or(0);
    TheMkr = ReplyValue(root, "txt");
    TheTxt = ReplyValue(root, "info");
    TheColl = ReplyValue(root, "coll");
  }
  // Success means a positive id. Example: type "R" with id "17" gives kind 'R', ID 17 and true. An
  // id of "0" or one that does not parse returns false even though the kind is set.
  return TheID > 0;
}

void TOVcomms::Lookup(std::int32_t WhichList, const std::string& TheText,
                      std::vector<TLookupEntry>& TheResult) {
  TTraceScope traced("Lookup \"" + std::to_string(WhichList) + "\"");
  TheResult.clear();
  const std::string text = Trim(TheText);
  // Blank text leaves the result empty and sends no request.
  if (text.empty()) return;
  auto reply = XMLNewDocument("root");
  xxAsk("textlookup", TParams().Int("W=", WhichList).Text("S=", text).Query(), *reply);
  for (TXMLNode child : reply->Root().children()) {
    if (child.type() != pugi::node_element) continue;
    // Each element child gives one entry: its "s" attribute as text and its "k" attribute as an
    // integer, 0 when absent.
    TheResult.push_back({XMLGetAttr(child, "s", ""), XMLGetAttr(child, "k", std::int32_t{0})});
  }
}

// ---- Pictures ----

namespace {

// The picture the server names in its answer, downloaded into the web image folder.
std::string FetchPicture(TOVcomms& aComms, const std::string& aSvrIP, std::uint16_t aPort,
                         const TXMLDocument& aReply) {
  const std::string type = XMLGetAttr(aReply.Root(), "sft", "");
  const std::string file = XMLGetAttr(aReply.Root(), "file", "");
  // No answer names no file: there is nothing to fetch.
  if (file.empty()) return {};
  const std::string folder = ServerPaths().Folders.WWWimg;
  // The file type is the first character of "sft", or 'M' when the answer has none. Download
  // errors propagate as EOV8Error. The Boolean result is not used, so the path below is built from
  // the file name alone.
  aComms.xxXMLdownload(aSvrIP, aPort, type.empty() ? 'M' : type.front(), file, folder);
  // This is the same folder-plus-name path that xxXMLdownload writes to, because both take the
  // name part of the file the answer gives.
  const std::string result = folder + "/" + FileNamePart(file);
  AppLog().Trace(result);
  return result;
}

}  // namespace

std::string TOVcomms::UpdatePhoto(std::int32_t aID) {
  TTraceScope traced("UpdatePhoto : ID=" + std::to_string(aID));
  auto reply = XMLNewDocument("root");
  xxAsk("photo", TParams().Int("id=", aID).Query(), *reply);
  // Returns an empty string when the answer names no file, and otherwise the local path of the
  // downloaded picture.
  return FetchPicture(*this, zSvrInfo.SVRip(), zSvrInfo.XMLport(), *reply);
}

std::string TOVcomms::UpdateCover(std::int32_t aID, const std::string& aISBN) {
  TTraceScope traced("UpdateCover : ID=" + std::to_string(aID) + " ISBN=" + aISBN);
  auto reply = XMLNewDocument("root");
  xxAsk("cover", TParams().Int("id=", aID).Text("ISBN=", aISBN).Query(), *reply);
  return FetchPicture(*this, zSvrInfo.SVRip(), zSvrInfo.XMLport(), *reply);
}

// ---- Files ----

bool TOVcomms::FileInfo(char aSFT, const std::string& aFilename, std::int64_t& fSize,
                        std::string& fVer, TDateTime& fDT) {
  TTraceScope traced("FileInfo : " + WhichText(aSFT) + " - " + aFilename);
  fVer.clear();
  fDT = 0;
  auto reply = XMLNewDocument("root");
  // Only the name part of aFilename is sent, so "x/y/z.dat" asks about "z.dat".
  xxAsk("fileinfo", TParams().Char("sft=", aSFT).Text("fn=", FileNamePart(aFilename)).Query(),
        *reply);
  const TXMLNode root = reply->Root();
  // Only an "exists" value of "False", in any case, counts as absent. A missing element reads as
  // empty and so counts as present.
  if (SameText(ReplyValue(root, "exists"), "False")) {
    fSize = 0;
    fDT = 0;
    fVer.clear();
    return false;
  }
  fVer = ReplyValue(root, "ver");
  // "dt" is read as a plain float rather than in locale form, and gives 0 when it is missing or
  // does not parse.
  fDT = ParseFloat(ReplyValue(root, "dt")).value_or(0);
  return true;
}

bool TOVcomms::xxXMLdownload(const std::string& aIP, std::uint16_t aPort, char aSFT,
                             const std::string& TheFilename, const std::string& TheLocalPath) {
  TTraceScope traced("xxXMLdownload");
  const std::string name = FileNamePart(TheFilename);
  // The local path is TheLocalPath + "/" + name, so the name must not leave that folder. "a/../x"
  // passes as "x", ".." is refused, and "sub/" gives an empty name and throws.
  if (!IsPlainFileName(name)) {
    throw EOV8Error("Error : \"" + TheFilename + "\" does not name a file");
  }
  // Straight to the client, not through xxXMLreq: this request keeps its "|".
  const std::string url = xxRequestURL(aIP, aPort, "fileget") + "?sft=" + OVparam(WhichText(aSFT)) +
                          "|file=" + OVparam(TheFilename);
  platform::HttpResponse response;
  {
    // A client is made for each download with the current options, including the run's stop, and
    // is destroyed as soon as the block ends.
    std::unique_ptr<platform::HttpClient> client = zEnv.GetHttp().NewClient(HttpOptions());
    response = client->Get(url);
  }
  // A transport failure reports the client's error text, and an answer with a non-success status
  // reports its status code and reason. Both throw.
  if (!response.Ok) {
    throw EOV8Error("Error : download of \"" + TheFilename + "\" failed : " + response.Error);
  }
  if (!response.IsSuccess()) {
    throw EOV8Error("Error : download of \"" + TheFilename + "\" failed : HTTP " +
                    std::to_string(response.Status) + " " + response.Reason);
  }
  // An empty body writes nothing and returns false, leaving any existing local file as it was.
  if (response.Body.empty()) return false;
  // Written aside and renamed over the old file: a reader never sees half a file.
  zEnv.GetFileSystem().ReplaceFile(TheLocalPath + "/" + name, response.Body);
  return true;
}

bool TOVcomms::DownloadFile(char aSFT, const std::string& aFilename, const std::string& aLocPath) {
  // Public entry point that takes zLock. xxXMLdownload does not take it, so the picture fetches
  // above run their downloads without it.
  std::lock_guard lock(zLock);
  TTraceScope traced("DownloadFile");
  return xxXMLdownload(zSvrInfo.SVRip(), zSvrInfo.XMLport(), aSFT, aFilename, aLocPath);
}

// ---- Login ----

bool TOVcomms::Login(const std::string& /*aUser*/, const std::string& /*aPswd*/, std::string& M,
                     std::int32_t& X, std::string& C) {
  std::lock_guard lock(zLock);
  TTraceScope traced("CheckComms " + zSvrInfo.SVRip() + " : " + std::to_string(zSvrInfo.XMLport()));
  M.clear();
  X = 0;
  // The outputs get their values before the log line: M empty, X zero and C "FFFF". The user and
  // password are not sent anywhere.
  C = "FFFF";
  AppLog().Log(2, "OVv8 Server failed to return configuration details");
  return false;
}

}  // namespace ov8
