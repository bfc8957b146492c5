/*
 * Tests TOVcomms, the server client, against a FakeHttp and FakeFileSystem that the fixture
 * installs through TestEnv before any client object is built. Each call must send one exact URL to
 * the server at kBase. Answers must be parsed into typed settings, lists, records, barcode and
 * lookup results, file details and downloads. Missing, malformed or failing answers must give
 * defaults or errors. Trace output is captured through the log's alert hook to check which
 * operations are opened. The global number locale is changed in one test and restored by the
 * fixture destructor.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <locale>

#include "Utility/ocLog.h"
#include "Utility/ocTextConv.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/FakeHttp.h"
#include "platform/testing/TestEnv.h"
#include "serverlink/ovComms.h"

namespace ov8 {
namespace {

// FakeHttp answers by host and port, so SetHostBody and SetHostResponse are keyed with this
// string.
const std::string kServer = "127.0.0.1:16001";
const std::string kBase = "http://127.0.0.1:16001/";

// Ok true means the transfer itself succeeded. The HTTP status is kept separate, so a 404 or 500
// can be staged.
platform::HttpResponse Reply(int aStatus, const std::string& aBody) {
  platform::HttpResponse r;
  r.Ok = true;
  r.Status = aStatus;
  r.Body = aBody;
  return r;
}

// A decimal comma, as a German locale has, without needing that locale installed.
struct CommaPunct final : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

class CatalogueTest : public ::testing::Test {
 protected:
  CatalogueTest() {
    // kDir must exist in the fake file system before downloads can write files into it.
    zFiles.AddDirectory(kDir);
    // The fakes are installed before TSvrInfo and TOVcomms are made, since both take
    // Env::Default() when built.
    zTestEnv.Use(&zHttp).Use(&zFiles);
    zRecord = std::make_unique<TSvrInfo>(platform::Env::Default());
    zRecord->SetSVRip("127.0.0.1");
    zRecord->SetXMLport(16001);
    zComms = std::make_unique<TOVcomms>(*zRecord, At("OV8comms.ini"), platform::Env::Default());
  }
  ~CatalogueTest() override {
    // Restores the locale that RealsAndDatesFollowTheProcessNumberFormat replaces, so later tests
    // format numbers with a point.
    std::locale::global(std::locale::classic());
    AppLog().TraceOff();
    // The alert hook captures locals of TraceLabels by reference, so it is cleared before they can
    // go away.
    AppLog().SetAlertEvent(nullptr);
    AppLog().Close();
    // zComms was built over *zRecord, so it is released first.
    zComms.reset();
    zRecord.reset();
  }

  // The one URL sent by aCall, or "" when none or several.
  std::string SentBy(const std::function<void()>& aCall) {
    zHttp.ClearRequests();
    aCall();
    const auto sent = zHttp.Requests();
    // Returns "" both when nothing was sent and when several requests were sent, so callers can
    // assert on exactly one.
    return sent.size() == 1 ? sent.front() : "";
  }
  void Answer(const std::string& aBody) { zHttp.SetHostBody(kServer, aBody); }

  static constexpr const char* kDir = "/var/opt/ov8";
  static std::string At(const std::string& aName) { return std::string(kDir) + "/" + aName; }

  platform::TestEnv zTestEnv;
  platform::FakeFileSystem zFiles;
  platform::FakeHttp zHttp;
  std::unique_ptr<TSvrInfo> zRecord;
  std::unique_ptr<TOVcomms> zComms;
};

TEST_F(CatalogueTest, RequestTexts) {
  struct Case {
    const char* Name;
    std::function<void(TOVcomms&, TXMLDocument&)> Call;
    // Only the part after kBase is given here. The loop adds kBase before comparing.
    std::string Expected;  // after the server's address
  };
  std::string text;
  std::int32_t number = 0;
  std::int64_t size = 0;
  bool flag = false;
  char kind = 0;
  TDateTime dt = 0;
  TStringList list;
  std::vector<TOVcomms::TLookupEntry> entries;
  const std::vector<Case> table{
      {"iniget", [&](TOVcomms& c, TXMLDocument&) { c.xxGetOVini('S', "Main Sect", "Key", "d"); },
       "iniget?W=S&S=Main%20Sect&P=Key&V=d"},
      {"iniset keeps a bar inside its value",
       [&](TOVcomms& c, TXMLDocument&) { c.xxSetOVini('S', "Sec", "Key", "a|b&c"); },
       "iniset?W=S&S=Sec&P=Key&V=a%7Cb%26c"},
      {"iniclear", [&](TOVcomms& c, TXMLDocument&) { c.ClearOViniSection('C', "Sec"); },
       "iniclear?W=C&S=Sec"},
      {"inisection", [&](TOVcomms& c, TXMLDocument&) { c.GetOViniSection('C', "Sec", list); },
       "inisection?W=C&S=Sec"},
      {"typed get, text", [&](TOVcomms& c, TXMLDocument&) { c.GetOVini('S', "s", "k", "dflt"); },
       "iniget?W=S&S=s&P=k&V=dflt"},
      {"typed get, integer", [&](TOVcomms& c, TXMLDocument&) { c.GetOVini('S', "s", "k", 7); },
       "iniget?W=S&S=s&P=k&V=7"},
      {"typed get, Boolean", [&](TOVcomms& c, TXMLDocument&) { c.GetOVini('S', "s", "k", true); },
       "iniget?W=S&S=s&P=k&V=-1"},
      {"typed get, real", [&](TOVcomms& c, TXMLDocument&) { c.GetOVini('S', "s", "k", 2.5f); },
       "iniget?W=S&S=s&P=k&V=2.5"},
      {"typed get, date-time",
       [&](TOVcomms& c, TXMLDocument&) { c.GetOVini('S', "s", "k", TDateTime{45000.5}); },
       "iniget?W=S&S=s&P=k&V=45000.5"},
      {"typed get, list", [&](TOVcomms& c, TXMLDocument&) { c.GetOVini('S', "s", "k", list); },
       "iniget?W=S&S=s&P=k&V="},
      {"typed set, integer", [&](TOVcomms& c, TXMLDocument&) { c.SetOVini('S', "s", "k", -12); },
       "iniset?W=S&S=s&P=k&V=-12"},
      {"typed set, Boolean", [&](TOVcomms& c, TXMLDocument&) { c.SetOVini('S', "s", "k", false); },
       "iniset?W=S&S=s&P=k&V=0"},
      {"typed set, real", [&](TOVcomms& c, TXMLDocument&) { c.SetOVini('S', "s", "k", 12.3f); },
       "iniset?W=S&S=s&P=k&V=12.3"},
      {"typed set, list",
       [&](TOVcomms& c, TXMLDocument&) {
         c.SetOVini('S', "s", "k", TStringList{"a", "say \"hi\"", "c"});
       },
       "iniset?W=S&S=s&P=k&V=a%12%22say%20%22%22hi%22%22%22%12c"},
      {"resource", [](TOVcomms& c, TXMLDocument& x) { c.XMLresource(12, x); }, "resourceget?id=12"},
      {"patron", [](TOVcomms& c, TXMLDocument& x) { c.XMLpatron(-3, x); }, "patronget?id=-3"},
      {"level", [](TOVcomms& c, TXMLDocument& x) { c.XMLlevel(2, x); }, "levelget?level=2"},
      {"group", [](TOVcomms& c, TXMLDocument& x) { c.XMLgroup("Staff A", x); },
       "groupget?group=Staff%20A"},
      {"circulation",
       [](TOVcomms& c, TXMLDocument& x) {
         c.XMLcirc('I', 1, 2, 3, "Title", "ISBN", "BC", 12.5f, 4, "Fn", "Gn", "Grp", 5, 45000.25,
                   x);
       },
       "circ?A=I&L=1&R=2&X=3&T=Title&I=ISBN&acqprice=12.5&B=BC&P=4&F=Fn&G=Gn&C=Grp&V=5&D=45000.25"},
      {"search: each field its own value, HL and HO without equals",
       [](TOVcomms& c, TXMLDocument& x) {
         c.OVsearch("q", "w1", "w2", "w3", "w4", "f1", "f2", "f3", "f4", 1, 2, 3, "1,2", true,
                    false, 50, x);
       },
       "search?T=1&SQ=q&W1=w1&F1=f1&B2=1&W2=w2&F2=f2&B3=2&W3=w3&F3=f3&B4=3&W4=w4&F4=f4&CL=1%2C2&"
       "HL-1&HO0&V=true&N=50"},
      {"service restart keeps its own ampersand",
       [](TOVcomms& c, TXMLDocument&) { c.XMLsvcRestart("OV8 svc"); }, "service?A=R&C=OV8%20svc"},
      {"service status", [&](TOVcomms& c, TXMLDocument&) { c.XMLsvcStatus("x", text); },
       "service?A=S&C=x"},
      {"barcode trimmed",
       [&](TOVcomms& c, TXMLDocument&) { c.FindBarcode(" 123 ", kind, number, text, text, text); },
       "barcode?bc=123"},
      {"lookup trimmed", [&](TOVcomms& c, TXMLDocument&) { c.Lookup(4, " abc ", entries); },
       "textlookup?W=4&S=abc"},
      {"photo", [](TOVcomms& c, TXMLDocument&) { c.UpdatePhoto(9); }, "photo?id=9"},
      {"cover", [](TOVcomms& c, TXMLDocument&) { c.UpdateCover(9, "978-1"); },
       "cover?id=9&ISBN=978-1"},
      {"file information sends the file-name part",
       [&](TOVcomms& c, TXMLDocument&) { c.FileInfo('P', "/opt/ov/prog.exe", size, text, dt); },
       "fileinfo?sft=P&fn=prog.exe"},
  };
  (void)flag;
  for (const Case& c : table) {
    auto doc = XMLNewDocument("root");
    // Each case gets a fresh document, so no answer from one case can affect the next.
    EXPECT_EQ(kBase + c.Expected, SentBy([&] { c.Call(*zComms, *doc); })) << c.Name;
  }
}

TEST_F(CatalogueTest, TraceLabels) {
  std::vector<std::string> opened;  // the operations traced into, outermost first
  std::vector<std::string> lines;
  AppLog().SetFileName(At("trace.log"));
  AppLog().Open();
  AppLog().TraceOn();
  // Every log line passes through this hook. Lines starting ">>> " open a traced operation, and
  // its label is the text after that prefix.
  AppLog().SetAlertEvent([&](int32_t, const std::string& aLine) {
    const std::string text = Trim(aLine);
    if (text.rfind(">>> ", 0) == 0) opened.push_back(text.substr(4));
    lines.push_back(text);
  });
  struct Case {
    std::function<void(TOVcomms&)> Call;
    std::vector<std::string> Expected;
  };
  std::string text;
  std::int32_t number = 0;
  std::int64_t size = 0;
  char kind = 0;
  TDateTime dt = 0;
  TStringList list;
  std::vector<TOVcomms::TLookupEntry> entries;
  auto doc = XMLNewDocument("root");
  const std::vector<Case> table{
      {[](TOVcomms& c) { c.xxGetOVini('S', "Sec", "Key", "d"); },
       {"xxGetOVini : W=S  S=Sec  I=Key"}},
      {[](TOVcomms& c) { c.xxSetOVini('S', "Sec", "Key", "v"); },
       {"xxSetOVini : W=S  S=Sec  I=Key V=v"}},
      {[](TOVcomms& c) { c.ClearOViniSection('S', "Sec"); }, {"ClearOViniSection : W=S  S=Sec"}},
      {[&](TOVcomms& c) { c.GetOViniSection('S', "Sec", list); },
       {"xxGetOViniSection : W=S  S=Sec"}},
      {[](TOVcomms& c) { c.SetOViniSection('S', "Sec", {}); },
       {"xxSetOVinisection : W=S  S=Sec", "ClearOViniSection : W=S  S=Sec"}},
      {[](TOVcomms& c) { c.GetOVini('S', "s", "k", 1); },
       {"GetOVini (Integer)", "xxGetOVini : W=S  S=s  I=k"}},
      {[](TOVcomms& c) { c.GetOVini('S', "s", "k", true); },
       {"GetOVini : Boolean", "xxGetOVini : W=S  S=s  I=k"}},
      {[](TOVcomms& c) { c.SetOVini('S', "s", "k", true); },
       {"SetOVini : Integer", "xxSetOVini : W=S  S=s  I=k V=-1"}},
      {[](TOVcomms& c) { c.SetOVini('S', "s", "k", 1.5f); },
       {"SetOVini : Float", "xxSetOVini : W=S  S=s  I=k V=1.5"}},
      {[&](TOVcomms& c) { c.Lookup(3, "x", entries); }, {"Lookup \"3\""}},
      {[](TOVcomms& c) { c.UpdateCover(4, "978"); }, {"UpdateCover : ID=4 ISBN=978"}},
      {[&](TOVcomms& c) { c.FileInfo('P', "a.exe", size, text, dt); }, {"FileInfo : P - a.exe"}},
      {[&](TOVcomms& c) { c.Login("u", "p", text, number, text); },
       {"CheckComms 127.0.0.1 : 16001"}},
      {[&](TOVcomms& c) { c.XMLresource(1, *doc); }, {"XMLresource"}},
      {[&](TOVcomms& c) { c.FindBarcode("1", kind, number, text, text, text); }, {}},
  };
  for (const Case& c : table) {
    opened.clear();
    c.Call(*zComms);
    EXPECT_EQ(c.Expected, opened) << (c.Expected.empty() ? "FindBarcode" : c.Expected.front());
  }
  Answer("<root><a/><b/><c/><d/><e/></root>");
  lines.clear();
  zComms->OVsearch("q", "", "", "", "", "", "", "", "", 0, 0, 0, "", false, false, 5, *doc);
  // The count line from a search must appear in the log exactly as written, spacing included.
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "\"found\"     : 3"));
}

TEST_F(CatalogueTest, RealsAndDatesFollowTheProcessNumberFormat) {
  // The locale takes ownership of the new facet and deletes it when the last copy goes away.
  std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  auto doc = XMLNewDocument("root");
  const std::string sent = SentBy(
      [&] { zComms->XMLcirc('R', 1, 2, 3, "", "", "", 12.5f, 4, "", "", "", 5, 45000.25, *doc); });
  // 12.5 is formatted with the locale's comma as "12,5", then escaped to %2C.
  EXPECT_NE(std::string::npos, sent.find("&acqprice=12%2C5&")) << sent;
  EXPECT_NE(std::string::npos, sent.find("&D=45000%2C25")) << sent;
  Answer("<root Value=\"3,25\"/>");
  // Reading uses the same comma, so "3,25" parses as 3.25 for both a real and a date-time.
  EXPECT_FLOAT_EQ(3.25f, zComms->GetOVini('S', "s", "k", 1.0f));
  EXPECT_DOUBLE_EQ(3.25, zComms->GetOVini('S', "s", "k", TDateTime{1}));
}

TEST_F(CatalogueTest, SettingsRepliesAndDefaults) {
  struct Case {
    std::string Body;  // "" : nobody answers
    std::string Text;
    std::int32_t Integer;
    bool Boolean;
    bool Ok;  // xxSetOVini
  };
  const std::vector<Case> table{
      {"<root Value=\"  42  \" OK=\"1\"/>", "42", 42, true, true},
      {"<root Value=\"-1\" OK=\"-1\"/>", "-1", -1, true, true},
      {"<root Value=\"0\" OK=\"False\"/>", "0", 0, false, false},
      {"<root Value=\"$10\" OK=\"true\"/>", "$10", 16, true, true},
      {"<root Value=\"abc\"/>", "abc", 5, false, false},
      {"<root/>", "", 5, false, false},
      {"not xml", "", 5, false, false},
      {"", "", 5, false, false},
  };
  for (const Case& c : table) {
    // A fresh fake for each case means an empty Body leaves nothing answering. zHttp is put back
    // at the end of each case.
    platform::FakeHttp http;
    zTestEnv.Use(&http);
    if (!c.Body.empty()) http.SetHostBody(kServer, c.Body);
    EXPECT_EQ(c.Text, zComms->xxGetOVini('S', "s", "k", "dflt")) << c.Body;
    EXPECT_EQ(c.Integer, zComms->GetOVini('S', "s", "k", 5)) << c.Body;
    EXPECT_EQ(c.Boolean, zComms->GetOVini('S', "s", "k", false)) << c.Body;
    EXPECT_EQ(c.Ok, zComms->xxSetOVini('S', "s", "k", "v")) << c.Body;
    EXPECT_EQ(c.Ok, zComms->ClearOViniSection('S', "s")) << c.Body;
    zTestEnv.Use(&zHttp);
  }
}

TEST_F(CatalogueTest, ListValuesRoundTripThroughTheServerForm) {
  // Empty first and last items, quotes, the 0x12 separator itself and blanks at the ends must all
  // survive the round trip.
  const TStringList lines{
      "", "plain", "with \"quotes\"", std::string("with \x12 separator"), " blank ends ", ""};
  std::string stored;
  // The stub keeps the last query pair (V) on each iniset. Any other request gets the stored text
  // back as the Value attribute.
  zHttp.SetHostHandler(kServer, [&](const std::string& aUrl) {
    const auto query = platform::ParseQuery(aUrl.substr(aUrl.find('?') + 1));
    if (aUrl.find("/iniset?") != std::string::npos) {
      stored = query.back().second;
      return Reply(200, "<root OK=\"1\"/>");
    }
    auto doc = XMLNewDocument("root");
    XMLSetAttr(doc->Root(), "Value", stored);
    return Reply(200, XMLDocumentText(*doc, true));
  });
  ASSERT_TRUE(zComms->SetOVini('S', "s", "k", lines));
  // The read must replace this item, not add to it.
  TStringList back{"left over"};
  EXPECT_TRUE(zComms->GetOVini('S', "s", "k", back));
  EXPECT_EQ(lines, back);
  stored.clear();
  // An empty stored value reads as failure and leaves the list empty.
  EXPECT_FALSE(zComms->GetOVini('S', "s", "k", back));
  EXPECT_TRUE(back.empty());
}

TEST_F(CatalogueTest, SectionReadAndWrite) {
  Answer("<root OK=\"1\"><Alpha>1</Alpha><Beta>two words</Beta></root>");
  TStringList list{"old"};
  EXPECT_TRUE(zComms->GetOViniSection('S', "Sec", list));
  // Each child element becomes one Name=text line, and the old contents are dropped.
  EXPECT_EQ((TStringList{"Alpha=1", "Beta=two words"}), list);

  // The section is cleared, then lines are set while the answers stay true.
  int sets = 0;
  zHttp.SetHostHandler(kServer, [&](const std::string& aUrl) {
    if (aUrl.find("/iniset?") != std::string::npos) ++sets;
    // sets is counted before the reply, so the second iniset gets OK="0". The iniclear before it,
    // at 0 sets, gets OK="1".
    return Reply(200, sets == 2 ? "<root OK=\"0\"/>" : "<root OK=\"1\"/>");
  });
  zHttp.ClearRequests();
  EXPECT_FALSE(zComms->SetOViniSection('S', "Sec", {"a=1", "b=x=y", "c=3"}));
  const auto sent = zHttp.Requests();
  // Writing stops at the first false answer, so "c=3" is never sent and the call returns false.
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ(kBase + "iniclear?W=S&S=Sec", sent[0]);
  EXPECT_EQ(kBase + "iniset?W=S&S=Sec&P=a&V=1", sent[1]);
  // The line is split at its first "=", so b gets the value "x=y", sent as x%3Dy.
  EXPECT_EQ(kBase + "iniset?W=S&S=Sec&P=b&V=x%3Dy", sent[2]);
}

TEST_F(CatalogueTest, RecordsHoldOnlyTheAnswer) {
  auto doc = XMLNewDocument("root");
  XMLSetValue(doc->Root(), "Stale", "1");
  Answer("<root><Title>Dune</Title></root>");
  EXPECT_TRUE(zComms->XMLresource(1, *doc));
  // The stale child is gone and only the answer's content remains.
  EXPECT_EQ("Dune", XMLGetValue(doc->Root(), "Title", ""));
  zHttp.SetHostResponse(kServer, Reply(500, "<root><Title>x</Title></root>"));
  // A status of 500 counts as failure even with a body. The document is emptied down to its bare
  // root element.
  EXPECT_FALSE(zComms->XMLpatron(1, *doc));
  EXPECT_FALSE(doc->Root().first_child());
  EXPECT_EQ("root", std::string(doc->Root().name()));
  Answer("<root/>");
  // A search whose answer has no children returns false.
  EXPECT_FALSE(
      zComms->OVsearch("q", "", "", "", "", "", "", "", "", 0, 0, 0, "", false, false, 5, *doc));
}

TEST_F(CatalogueTest, BarcodeLookup) {
  struct Case {
    std::string Body;
    bool Result;
    char Kind;
    std::int32_t ID;
    std::string Mkr, Txt, Coll;
  };
  const std::vector<Case> table{
      {"<root><type>R</type><id>17</id><txt>M1</txt><info>Dune</info><coll>Fic</coll></root>", true,
       'R', 17, "M1", "Dune", "Fic"},
      {"<root><type></type><id>5</id><txt>M1</txt></root>", false, '?', 0, "", "", ""},
      {"<root><type>Patron</type><id>x</id></root>", false, 'P', 0, "", "", ""},
      {"<root/>", false, '?', 0, "", "", ""},
  };
  for (const Case& c : table) {
    Answer(c.Body);
    char kind = 0;
    std::int32_t id = -1;
    std::string mkr = "old", txt = "old", coll = "old";
    EXPECT_EQ(c.Result, zComms->FindBarcode("123", kind, id, mkr, txt, coll)) << c.Body;
    EXPECT_EQ(c.Kind, kind) << c.Body;
    EXPECT_EQ(c.ID, id) << c.Body;
    EXPECT_EQ(c.Mkr, mkr) << c.Body;
    EXPECT_EQ(c.Txt, txt) << c.Body;
    EXPECT_EQ(c.Coll, coll) << c.Body;
  }
  char kind = 0;
  std::int32_t id = 0;
  std::string a, b, c;
  // A barcode that is all blanks is trimmed to nothing. No request is sent, and kind is still set
  // to '?'.
  EXPECT_EQ("", SentBy([&] { EXPECT_FALSE(zComms->FindBarcode("   ", kind, id, a, b, c)); }));
  EXPECT_EQ('?', kind);
}

TEST_F(CatalogueTest, TextLookup) {
  Answer("<root><i s=\"Dune\" k=\"4\"/><i s=\"Emma\" k=\"x\"/></root>");
  std::vector<TOVcomms::TLookupEntry> result{{"old", 1}};
  zComms->Lookup(2, "d", result);
  // Each i element gives its s text and its k number. A k that isn't a number becomes 0, and the
  // earlier contents are replaced.
  EXPECT_EQ((std::vector<TOVcomms::TLookupEntry>{{"Dune", 4}, {"Emma", 0}}), result);
  // A text that is all blanks sends nothing and still clears the result.
  EXPECT_EQ("", SentBy([&] { zComms->Lookup(2, "  ", result); }));
  EXPECT_TRUE(result.empty());
}

TEST_F(CatalogueTest, FileInformation) {
  struct Case {
    std::string Body;
    bool Result;
    std::int64_t Size;
    std::string Ver;
    TDateTime DT;
  };
  const std::vector<Case> table{
      {"<root><exists>FALSE</exists><ver>1</ver><dt>2</dt></root>", false, 0, "", 0},
      {"<root><exists>true</exists><ver>8.8j [856]</ver><dt>45000.5</dt></root>", true, 77,
       "8.8j [856]", 45000.5},
      {"<root/>", true, 77, "", 0},
  };
  for (const Case& c : table) {
    Answer(c.Body);
    std::int64_t size = 77;
    std::string ver = "old";
    TDateTime dt = 9;
    EXPECT_EQ(c.Result, zComms->FileInfo('P', "prog", size, ver, dt)) << c.Body;
    EXPECT_EQ(c.Size, size) << c.Body;
    EXPECT_EQ(c.Ver, ver) << c.Body;
    EXPECT_DOUBLE_EQ(c.DT, dt) << c.Body;
  }
}

TEST_F(CatalogueTest, ServiceAndLoginAnswerFalse) {
  Answer("<root msg=\"running\"/>");
  std::string msg;
  // The status call returns false even though it fills in the server's message.
  EXPECT_FALSE(zComms->XMLsvcStatus("svc", msg));
  EXPECT_EQ("running", msg);
  EXPECT_FALSE(zComms->XMLsvcRestart("svc"));
  std::string m = "x", c;
  std::int32_t x = 5;
  // Login sends no request. It resets the message and number, and sets the last output to "FFFF".
  EXPECT_EQ("", SentBy([&] { EXPECT_FALSE(zComms->Login("u", "p", m, x, c)); }));
  EXPECT_EQ("", m);
  EXPECT_EQ(0, x);
  EXPECT_EQ("FFFF", c);
}

TEST_F(CatalogueTest, DownloadKeepsItsBarAndReplacesTheFileWhole) {
  Answer("new content");
  const std::string sent = SentBy(
      [&] { EXPECT_TRUE(zComms->xxXMLdownload("127.0.0.1", 16001, 'M', "sub/a b.txt", kDir)); });
  // The "|" after sft is sent raw, while the file name is escaped, its slash included. The file is
  // saved under kDir by its last part only.
  EXPECT_EQ(kBase + "fileget?sft=M|file=sub%2Fa%20b.txt", sent);
  EXPECT_EQ("new content", platform::Env::Default().GetFileSystem().ReadFile(At("a b.txt")));

  Answer("");
  // An empty answer returns false and leaves the earlier download in place.
  EXPECT_FALSE(zComms->DownloadFile('M', "a b.txt", kDir));
  EXPECT_EQ("new content", platform::Env::Default().GetFileSystem().ReadFile(At("a b.txt")));
}

TEST_F(CatalogueTest, DownloadFailuresAreRaisedAndLeaveTheFile) {
  platform::Env::Default().GetFileSystem().ReplaceFile(At("a.txt"), "old");
  zHttp.SetHostResponse(kServer, Reply(404, "<root/>"));
  // A 404 is raised as EOV8Error rather than returned as false.
  EXPECT_THROW(zComms->DownloadFile('M', "a.txt", kDir), EOV8Error);
  EXPECT_THROW(zComms->xxXMLdownload("127.0.0.9", 16001, 'M', "a.txt", kDir), EOV8Error);
  Answer("evil");
  // Names that are empty or resolve to "." or ".." are refused before any request is made.
  for (const char* name : {"..", "sub/..", ".", ""}) {
    EXPECT_EQ("", SentBy([&] {
                EXPECT_THROW(zComms->DownloadFile('M', name, kDir), EOV8Error) << name;
              }));
  }
  // No failed download touched the existing file.
  EXPECT_EQ("old", platform::Env::Default().GetFileSystem().ReadFile(At("a.txt")));
}

}  // namespace
}  // namespace ov8
