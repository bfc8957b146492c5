// The record's XML, file and text forms, byte for byte: for a new record, for one filled by
// CopyFrom, and for one filled by SetText and the setters on an empty document.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Utility/ocVersionInfo.h"
#include "platform/MessageQueue.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/FakeSystemInfo.h"
#include "platform/testing/TestEnv.h"
#include "serverlink/ovSvrInfo.h"

namespace ov8 {
namespace {

// The lines given, each ended by CR LF as the document text ends them.
std::string Lines(std::initializer_list<const char*> aLines) {
  std::string text;
  // Every line gets CR LF, the last one included, so each expected text also ends in CR LF after
  // its closing root tag.
  for (const char* line : aLines) text += std::string(line) + "\r\n";
  return text;
}

// Installs a fake clock, fake system facts and a fake file system in one test environment, and
// gives the thread a message queue. Every record in these tests is built from
// platform::Env::Default() after this runs, so all times, addresses, kernel text and files in the
// expected forms come from these fakes.
class SvrInfoFormsTest : public ::testing::Test {
 protected:
  SvrInfoFormsTest() {
    // 05:06:07 is 5×3600 + 6×60 + 7 = 18367 seconds, and 18367 / 86400 = 0.2125810185 of a day.
    // That is the fraction after 46085 in every Clock and CLOCK value. The root stamp is 46085 ×
    // 86400 + 18367 = 3981762367.
    zClock.SetUtc(2026, 3, 4, 5, 6, 7);
    // These come back joined by a comma, as OVhosts in the document forms and as SVRiplist in the
    // new record's text form.
    zFacts.Facts().Addresses = {"127.0.0.5", "127.0.0.6"};
    // The default forms show only 6.1.0 of this kernel text as OpSys.
    zFacts.Facts().Kernel = "6.1.0-18-amd64";
    // Created here so that the save in Saved has an existing parent directory in the fake file
    // system.
    zFiles.CreateDirectories("/data");
    // Use returns the environment, so the three fakes chain. They must be in place before any
    // record is constructed in a test body.
    zTestEnv.Use(&zClock).Use(&zFacts).Use(&zFiles);
    // The record's clock ticks on this thread's queue, which must run on the fake clock.
    platform::SetThreadMessageQueue(std::make_shared<platform::MessageQueue>());
  }
  // Removes the queue so that no test leaves it installed on the thread for the next one.
  ~SvrInfoFormsTest() override { platform::SetThreadMessageQueue(nullptr); }

  // The file form as SaveToCFG writes it.
  std::string Saved(TSvrInfo& aRecord) {
    // Goes through the fake file system, so the file exists only in memory for this test.
    aRecord.SaveToCFG("/data/svr.cfg");
    // A missing file reads as the text (none). That fails the comparison with a readable value
    // rather than throwing from an empty optional.
    return zFiles.ReadFile("/data/svr.cfg").value_or("(none)");
  }

  // The document text with the SVRver element, this build's version, shown as @VERSION@.
  static std::string Shown(std::string aText) {
    // Read from the build at run time, so the expected texts hold @VERSION@ and need no change
    // when the version does.
    const std::string version = AppVersionInfo().BuildVersion();
    // An empty element is written self-closed, as SMTPfrom is in kNewHead, so the search has to
    // match that shape.
    const std::string element = version.empty() ? "<SVRver/>" : "<SVRver>" + version + "</SVRver>";
    // Only the first match is replaced. A form with no SVRver, such as the copy whose Server
    // section has SVR, comes back unchanged.
    const std::size_t at = aText.find(element);
    // Both shapes become the same placeholder, so kNewHead spells @VERSION@ whether or not the
    // build has a version.
    if (at != std::string::npos) aText.replace(at, element.size(), "<SVRver>@VERSION@</SVRver>");
    return aText;
  }

  platform::TestEnv zTestEnv;
  platform::FakeClock zClock;
  platform::FakeSystemInfo zFacts;
  platform::FakeFileSystem zFiles;
};

// Every key a property reads, in other letter cases here and there, with values other than the
// defaults.
constexpr const char* kSample =
    "<config version=\"9\">"
    "<communications><OVhosts>10.0.0.1,10.0.0.2</OVhosts><OVcomms>17002</OVcomms>"
    "<OVxml>17001</OVxml><ovdb>17000</ovdb></communications>"
    "<Server><OpSys>Server 2019</OpSys><CPU>x64 - 8 CPUs</CPU><SVR>8.8k [900]</SVR>"
    "<DB>DB 3.1</DB><RAMphys>65536</RAMphys><RAMfree> 1024 </RAMfree></Server>"
    "<System><SMTPfrom>desk@example.org</SMTPfrom><Clock>45000.5</Clock>"
    "<SVRready>true</SVRready><CountRes>120</CountRes><CountPat>45</CountPat>"
    "<CountLib>6</CountLib><UsingPhotos>0</UsingPhotos><UsingCovers>1</UsingCovers>"
    "<UsingCalendar>1</UsingCalendar><StripPunctuation>TRUE</StripPunctuation>"
    "<ForceUpperSubjects>0</ForceUpperSubjects><ShowQRcodes>2</ShowQRcodes>"
    "<StatusBackup>3</StatusBackup><StatusRestore>4</StatusRestore>"
    "<StatusRebuild>5</StatusRebuild><LastBackup>45123.25</LastBackup></System>"
    "<Libraries><LibNameMain>Main Hall</LibNameMain><LibNameLost>Lost &amp; Found</LibNameLost>"
    "<LibIDLost>11</LibIDLost><LibNameOrdered>On order</LibNameOrdered>"
    "<LibIDOrdered>12</LibIDOrdered><LibNameVirtual>Web</LibNameVirtual>"
    "<LibIDVirtual>13</LibIDVirtual><LibNameWorkroom>Back room</LibNameWorkroom>"
    "<LibIDWorkroom>14</LibIDWorkroom></Libraries>"
    "<Circulation><LDD_Enforce>1</LDD_Enforce><LDD_GODD>21</LDD_GODD>"
    "<LDD_Global>46000</LDD_Global><DD_Term>45500.5</DD_Term><DD_Semester>45600</DD_Semester>"
    "<DD_Year>45900</DD_Year></Circulation>"
    "<SCIS><Host>z.example.org</Host><Port>7091</Port><db>cat</db><id>me</id>"
    "<pswd>secret</pswd></SCIS>"
    "<SIP2><Port>7061</Port><enabled>1</enabled><checkin>0</checkin><sensitise>0</sensitise>"
    "<clients>127.0.0.1,127.0.0.2</clients></SIP2>"
    "<Proxy><Host>proxy.example.org</Host><Port>3128</Port><user>u</user><pswd>p</pswd></Proxy>"
    "<Calendar><Y2026>ABC</Y2026></Calendar>"
    "<DisplayName><Resource_Title>Book title</Resource_Title></DisplayName>"
    "<Default><Resource_Days>14</Resource_Days><Patron_Res>5</Patron_Res></Default>"
    "<Mapping><PatImport_1>a,b</PatImport_1><ResImport_2>c</ResImport_2></Mapping>"
    "<Lists><CollNames>X</CollNames><Extra>kept</Extra></Lists>"
    "<External><Engine><Name>Alpha</Name><Type>2</Type><IP>127.0.0.1</IP><Port>16007</Port>"
    "</Engine></External>"
    "</config>";

// The properties the text form leaves out, read one after another.
std::string OtherValues(const TSvrInfo& aRecord) {
  // Getters are called in this fixed order. The bool ones pass through std::to_string, which
  // promotes them to int, so they show 1 and 0 here rather than the -1 and 0 of the text form.
  const std::vector<std::pair<const char*, std::string>> values{
      {"UsingCalendar", std::to_string(aRecord.UsingCalendar())},
      {"StripPunctuation", std::to_string(aRecord.StripPunctuation())},
      {"ForceUpperSubjects", std::to_string(aRecord.ForceUpperSubjects())},
      {"ShowQRcodes", std::to_string(aRecord.ShowQRcodes())},
      {"SIP2port", std::to_string(aRecord.SIP2port())},
      {"SIP2enabled", std::to_string(aRecord.SIP2enabled())},
      {"SIP2checkin", std::to_string(aRecord.SIP2checkin())},
      {"SIP2sensitise", std::to_string(aRecord.SIP2sensitise())},
      {"SIP2clients", aRecord.SIP2clients()},
      {"ProxyHost", aRecord.ProxyHost()},
      {"ProxyPort", std::to_string(aRecord.ProxyPort())},
      {"ProxyUser", aRecord.ProxyUser()},
      {"ProxyPswd", aRecord.ProxyPswd()},
      {"DispName", aRecord.xxGetDispName("Resource", "Title")},
      {"Calendar", aRecord.xxGetCalendar(2026)},
      {"MaxDays", std::to_string(aRecord.xxGetMaxDays("Resource"))},
      {"MaxRes", std::to_string(aRecord.xxGetMaxRes("Patron"))},
      {"PatImpMap", aRecord.xxGetPatImpMap("1")},
      {"ResImpMap", aRecord.xxGetResImpMap("2")},
  };
  // Each pair becomes name=value followed by a semicolon, the last pair included, as kNewOther and
  // kCopyOther end.
  std::string text;
  // Structured bindings split each pair. The name is a C string, so it is wrapped in std::string
  // before the concatenation.
  for (const auto& [name, value] : values) text += std::string(name) + "=" + value + ";";
  return text;
}

// The clock stands at 2026-03-04 05:06:07 UTC with no time-zone bias: Clock and CLOCK read
// 46085.2125810185, the root's stamp 3981762367, and the term ends on 30 December 2026 (46386).
const std::string kNewHead = Lines({
    "<root changed=\"3981762367\">",
    "  <Communications>",
    "    <OVhosts>127.0.0.5,127.0.0.6</OVhosts>",
    "    <OVcomms>16002</OVcomms>",
    "    <OVxml>16001</OVxml>",
    "    <OVdb>16000</OVdb>",
    "  </Communications>",
    "  <Server>",
    "    <OpSys>6.1.0</OpSys>",
    "    <CPU>x64 (AMD or Intel) - 2 CPUs</CPU>",
    "    <SVRver>@VERSION@</SVRver>",
    "    <DBver>?</DBver>",
    "  </Server>",
    "  <System>",
    "    <CopyFields>title,author,gmd</CopyFields>",
    "    <SMTPfrom/>",
    "    <Clock>46085.2125810185</Clock>",
    "    <SVRready>0</SVRready>",
    "    <CountRes>0</CountRes>",
    "    <CountPat>0</CountPat>",
    "    <UsingPhotos>1</UsingPhotos>",
    "    <UsingCovers>1</UsingCovers>",
    "    <StatusBackup>0</StatusBackup>",
    "    <StatusRestore>0</StatusRestore>",
    "    <StatusRebuild>0</StatusRebuild>",
    "    <LastBackup>18264</LastBackup>",
    "  </System>",
    "  <Libraries>",
    "    <LibNameMain>Main</LibNameMain>",
    "    <LibNameLost>Lost</LibNameLost>",
    "    <LibIDLost>1</LibIDLost>",
    "    <LibNameOrdered>Ordered</LibNameOrdered>",
    "    <LibIDOrdered>2</LibIDOrdered>",
    "    <LibNameVirtual>Virtual</LibNameVirtual>",
    "    <LibIDVirtual>3</LibIDVirtual>",
    "    <LibNameWorkroom>Workroom</LibNameWorkroom>",
    "    <LibIDWorkroom>4</LibIDWorkroom>",
    "  </Libraries>",
    "  <LDD>",
    "    <Enforce>1</Enforce>",
    "    <Global>18264</Global>",
    "    <Term>46386</Term>",
    "    <Semester>44195</Semester>",
    "    <Year>44195</Year>",
    "    <GODD>14</GODD>",
    "  </LDD>",
    "  <SCIS>",
    "    <Host>z3950.catalogue.example.net</Host>",
    "    <Port>7090</Port>",
    "    <db>voyager</db>",
    "    <id/>",
    "    <pswd/>",
    "  </SCIS>",
    "  <SIP2>",
    "    <Port>7060</Port>",
    "    <enabled>0</enabled>",
    "    <checkin>1</checkin>",
    "    <sensitise>1</sensitise>",
    "    <clients>127.0.0.1</clients>",
    "  </SIP2>",
    "  <Proxy>",
    "    <Host/>",
    "    <Port>8080</Port>",
    "    <user/>",
    "    <pswd/>",
    "  </Proxy>",
    "  <Calendar>",
    "    <Y2013>FEFFFF1F0683C16030180CFFFFC16030180C0683C16070180C0683C16030180C06FFFF6030182"
    "C0683C16030F81F</Y2013>",
    "    <Y2014>180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C068"
    "3C16030180C0603</Y2014>",
    "    <Y2015>0C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C"
    "16030180C068301</Y2015>",
    "    <Y2016>0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16"
    "030180C0683C120</Y2016>",
    "    <Y2017>C16030180C0683C16030180C0683C16030180C0683C16030180C0683C16030180C0683C160301"
    "80C0683C1603018</Y2017>",
    "  </Calendar>",
    "  <Barcode>",
    "    <resource>1</resource>",
    "    <patron>1</patron>",
    "  </Barcode>",
    "  <Lists>",
    "    <CollNames>1&#30;2&#30;3&#30;4&#30;5&#30;6&#30;7&#30;8&#30;9&#30;10&#30;11&#30;12&"
    "#30;13&#30;14&#30;15&#30;16&#30;17&#30;18&#30;19&#30;20&#30;21&#30;22&#30;23&#30;24&"
    "#30;25&#30;26&#30;27&#30;28&#30;29&#30;30&#30;31&#30;32&#30;</CollNames>",
});

// Clear leaves Lists without elements, so the XML form writes CollNames and the five lists. The
// lists are joined by commas, and each collection name is followed by character 30. There is no
// Circulation, Default or Mapping here because XML() is the first call in its test, before any
// read adds them.
const std::string kNewXML =
    kNewHead +
    Lines({
        "    <Searchable>dewey,title,author,gmd,series,subject,subtitle,respillus,"
        "notes</Searchable>",
        "    <SearchDetail>dewey,title,author,gmd,series,subject,respillus,isbn,edition,barcode,"
        "subtitle,publisher,pubplace,pubdate,extent,condition,acqsup,acqprice,user1,user2,url,"
        "notes</SearchDetail>",
        "    <CopyFields>title,author,gmd</CopyFields>",
        "    <BibFields>title,author,publisher,pubplace,pubdate,edition,dewey,notes</BibFields>",
        "    <StopWords>title,author,gmd</StopWords>",
        "  </Lists>",
        "  <DisplayName/>",
        "  <External/>",
        "</root>",
    });

// Items are joined by '|' with no bar after the last. EnforceLDD and the four due dates read 0
// although the LDD section holds values, because these keys come from Circulation, as the copy
// shows. UsingPhotos is -1 because booleans are written as -1 and 0.
constexpr const char* kNewText =
    "SVRiplist=127.0.0.5,127.0.0.6|SVRport=16002|XMLport=16001|DBport=16000|VerSVR=|VerDB=|"
    "SMTPfrom=|SVR=0|CLOCK=46085.2125810185|SCIShost=z3950.catalogue.example.net|"
    "SCISport=7090|SCISdb=voyager|SCISid=|SCISpw=|EnforceLDD=0|LDDglobal=0|LDDterm=0|"
    "LDDsemester=0|LDDyear=0|GrossOverdue=14|UsingPhotos=-1|UsingCovers=-1|OpSys=6.1.0|"
    "CPU=x64 (AMD or Intel) - 2 CPUs|RAMphys=0|RAMfree=0|REBUILD=0|Backup=0|LastBackup=18264|"
    "Restore=0|LibNameMain=Main|LibNameLost=Lost|LibIDLost=1|LibNameOrdered=Ordered|"
    "LibIDOrdered=2|LibNameVirtual=Virtual|LibIDVirtual=3|LibNameWorkroom=Workroom|"
    "LibIDWorkroom=4|CountLib=0|CountPat=0|CountRes=0|"
    "Searchable=dewey,title,author,gmd,series,subject,subtitle,respillus,notes|"
    "SearchDetail=dewey,title,author,gmd,series,subject,respillus,isbn,edition,barcode,subtit"
    "le,publisher,pubplace,pubdate,extent,condition,acqsup,acqprice,user1,user2,url,notes|"
    "CopyFields=title,author,gmd|"
    "BibFields=title,author,publisher,pubplace,pubdate,edition,dewey,notes|"
    "StopWords=title,author,gmd";

// DispName reads Title, the field name that was passed, though DisplayName is empty. MaxDays,
// MaxRes and both maps read 0 or empty because no Default or Mapping keys exist yet.
constexpr const char* kNewOther =
    "UsingCalendar=0;StripPunctuation=0;ForceUpperSubjects=0;ShowQRcodes=0;SIP2port=7060;"
    "SIP2enabled=0;SIP2checkin=1;SIP2sensitise=1;SIP2clients=127.0.0.1;ProxyHost=;"
    "ProxyPort=8080;ProxyUser=;ProxyPswd=;DispName=Title;Calendar=;MaxDays=0;MaxRes=0;"
    "PatImpMap=;ResImpMap=;";

// The file form: the lists as one value each, and the sections a read adds.
const std::string kNewFile =
    kNewHead +
    Lines({
        "    <Searchable>dewey&#30;title&#30;author&#30;gmd&#30;series&#30;subject&#30;subtitle&"
        "#30;respillus&#30;notes</Searchable>",
        "    <SearchDetail>dewey&#30;title&#30;author&#30;gmd&#30;series&#30;subject&"
        "#30;respillus&#30;isbn&#30;edition&#30;barcode&#30;subtitle&#30;publisher&#30;pubplace&"
        "#30;pubdate&#30;extent&#30;condition&#30;acqsup&#30;acqprice&#30;user1&#30;user2&"
        "#30;url&#30;notes</SearchDetail>",
        "    <CopyFields>title&#30;author&#30;gmd</CopyFields>",
        "    <BibFields>title&#30;author&#30;publisher&#30;pubplace&#30;pubdate&#30;edition&"
        "#30;dewey&#30;notes</BibFields>",
        "    <StopWords>title&#30;author&#30;gmd</StopWords>",
        "    <SearchMulti/>",
        "  </Lists>",
        "  <DisplayName/>",
        "  <External/>",
        "  <Circulation/>",
        "  <Default/>",
        "  <Mapping/>",
        "</root>",
    });

// The root keeps the name root but takes the source's version attribute, with the changed stamp
// after it. communications and ovdb keep the source's letter case. The record's 32 collection
// names replace the source's CollNames value X, Extra stays where it was, and the five lists
// follow it.
const std::string kCopyXML = Lines({
    "<root version=\"9\" changed=\"3981762367\">",
    "  <communications>",
    "    <OVhosts>10.0.0.1,10.0.0.2</OVhosts>",
    "    <OVcomms>17002</OVcomms>",
    "    <OVxml>17001</OVxml>",
    "    <ovdb>17000</ovdb>",
    "  </communications>",
    "  <Server>",
    "    <OpSys>Server 2019</OpSys>",
    "    <CPU>x64 - 8 CPUs</CPU>",
    "    <SVR>8.8k [900]</SVR>",
    "    <DB>DB 3.1</DB>",
    "    <RAMphys>65536</RAMphys>",
    "    <RAMfree> 1024 </RAMfree>",
    "  </Server>",
    "  <System>",
    "    <SMTPfrom>desk@example.org</SMTPfrom>",
    "    <Clock>45000.5</Clock>",
    "    <SVRready>true</SVRready>",
    "    <CountRes>120</CountRes>",
    "    <CountPat>45</CountPat>",
    "    <CountLib>6</CountLib>",
    "    <UsingPhotos>0</UsingPhotos>",
    "    <UsingCovers>1</UsingCovers>",
    "    <UsingCalendar>1</UsingCalendar>",
    "    <StripPunctuation>TRUE</StripPunctuation>",
    "    <ForceUpperSubjects>0</ForceUpperSubjects>",
    "    <ShowQRcodes>2</ShowQRcodes>",
    "    <StatusBackup>3</StatusBackup>",
    "    <StatusRestore>4</StatusRestore>",
    "    <StatusRebuild>5</StatusRebuild>",
    "    <LastBackup>45123.25</LastBackup>",
    "  </System>",
    "  <Libraries>",
    "    <LibNameMain>Main Hall</LibNameMain>",
    "    <LibNameLost>Lost &amp; Found</LibNameLost>",
    "    <LibIDLost>11</LibIDLost>",
    "    <LibNameOrdered>On order</LibNameOrdered>",
    "    <LibIDOrdered>12</LibIDOrdered>",
    "    <LibNameVirtual>Web</LibNameVirtual>",
    "    <LibIDVirtual>13</LibIDVirtual>",
    "    <LibNameWorkroom>Back room</LibNameWorkroom>",
    "    <LibIDWorkroom>14</LibIDWorkroom>",
    "  </Libraries>",
    "  <Circulation>",
    "    <LDD_Enforce>1</LDD_Enforce>",
    "    <LDD_GODD>21</LDD_GODD>",
    "    <LDD_Global>46000</LDD_Global>",
    "    <DD_Term>45500.5</DD_Term>",
    "    <DD_Semester>45600</DD_Semester>",
    "    <DD_Year>45900</DD_Year>",
    "  </Circulation>",
    "  <SCIS>",
    "    <Host>z.example.org</Host>",
    "    <Port>7091</Port>",
    "    <db>cat</db>",
    "    <id>me</id>",
    "    <pswd>secret</pswd>",
    "  </SCIS>",
    "  <SIP2>",
    "    <Port>7061</Port>",
    "    <enabled>1</enabled>",
    "    <checkin>0</checkin>",
    "    <sensitise>0</sensitise>",
    "    <clients>127.0.0.1,127.0.0.2</clients>",
    "  </SIP2>",
    "  <Proxy>",
    "    <Host>proxy.example.org</Host>",
    "    <Port>3128</Port>",
    "    <user>u</user>",
    "    <pswd>p</pswd>",
    "  </Proxy>",
    "  <Calendar>",
    "    <Y2026>ABC</Y2026>",
    "  </Calendar>",
    "  <DisplayName>",
    "    <Resource_Title>Book title</Resource_Title>",
    "  </DisplayName>",
    "  <Default>",
    "    <Resource_Days>14</Resource_Days>",
    "    <Patron_Res>5</Patron_Res>",
    "  </Default>",
    "  <Mapping>",
    "    <PatImport_1>a,b</PatImport_1>",
    "    <ResImport_2>c</ResImport_2>",
    "  </Mapping>",
    "  <Lists>",
    "    <CollNames>1&#30;2&#30;3&#30;4&#30;5&#30;6&#30;7&#30;8&#30;9&#30;10&#30;11&#30;12&"
    "#30;13&#30;14&#30;15&#30;16&#30;17&#30;18&#30;19&#30;20&#30;21&#30;22&#30;23&#30;24&"
    "#30;25&#30;26&#30;27&#30;28&#30;29&#30;30&#30;31&#30;32&#30;</CollNames>",
    "    <Extra>kept</Extra>",
    "    <Searchable>dewey,title,author,gmd,series,subject,subtitle,respillus,"
    "notes</Searchable>",
    "    <SearchDetail>dewey,title,author,gmd,series,subject,respillus,isbn,edition,barcode,"
    "subtitle,publisher,pubplace,pubdate,extent,condition,acqsup,acqprice,user1,user2,url,"
    "notes</SearchDetail>",
    "    <CopyFields>title,author,gmd</CopyFields>",
    "    <BibFields>title,author,publisher,pubplace,pubdate,edition,dewey,notes</BibFields>",
    "    <StopWords>title,author,gmd</StopWords>",
    "  </Lists>",
    "  <External>",
    "    <Engine>",
    "      <Name>Alpha</Name>",
    "      <Type>2</Type>",
    "      <IP>127.0.0.1</IP>",
    "      <Port>16007</Port>",
    "    </Engine>",
    "  </External>",
    "</root>",
});

// CLOCK shows the fake clock's 46085.2125810185, not the source's Clock of 45000.5, as it does in
// every text in this file. SVRready's true reads -1, RAMfree's spaced 1024 reads as 1024, and
// &amp; becomes a plain ampersand. The lists are the record's defaults, untouched by CopyFrom.
constexpr const char* kCopyText =
    "SVRiplist=10.0.0.1,10.0.0.2|SVRport=17002|XMLport=17001|DBport=17000|VerSVR=8.8k [900]|"
    "VerDB=DB 3.1|SMTPfrom=desk@example.org|SVR=-1|CLOCK=46085.2125810185|"
    "SCIShost=z.example.org|SCISport=7091|SCISdb=cat|SCISid=me|SCISpw=secret|EnforceLDD=-1|"
    "LDDglobal=46000|LDDterm=45500.5|LDDsemester=45600|LDDyear=45900|GrossOverdue=21|"
    "UsingPhotos=0|UsingCovers=-1|OpSys=Server 2019|CPU=x64 - 8 CPUs|RAMphys=65536|"
    "RAMfree=1024|REBUILD=5|Backup=3|LastBackup=45123.25|Restore=4|LibNameMain=Main Hall|"
    "LibNameLost=Lost & Found|LibIDLost=11|LibNameOrdered=On order|LibIDOrdered=12|"
    "LibNameVirtual=Web|LibIDVirtual=13|LibNameWorkroom=Back room|LibIDWorkroom=14|"
    "CountLib=6|CountPat=45|CountRes=120|"
    "Searchable=dewey,title,author,gmd,series,subject,subtitle,respillus,notes|"
    "SearchDetail=dewey,title,author,gmd,series,subject,respillus,isbn,edition,barcode,subtit"
    "le,publisher,pubplace,pubdate,extent,condition,acqsup,acqprice,user1,user2,url,notes|"
    "CopyFields=title,author,gmd|"
    "BibFields=title,author,publisher,pubplace,pubdate,edition,dewey,notes|"
    "StopWords=title,author,gmd";

// StripPunctuation written TRUE reads 1, and ShowQRcodes keeps 2. Every value differs from
// kNewOther except ForceUpperSubjects, which is 0 in both.
constexpr const char* kCopyOther =
    "UsingCalendar=1;StripPunctuation=1;ForceUpperSubjects=0;ShowQRcodes=2;SIP2port=7061;"
    "SIP2enabled=1;SIP2checkin=0;SIP2sensitise=0;SIP2clients=127.0.0.1,127.0.0.2;"
    "ProxyHost=proxy.example.org;ProxyPort=3128;ProxyUser=u;ProxyPswd=p;DispName=Book title;"
    "Calendar=ABC;MaxDays=14;MaxRes=5;PatImpMap=a,b;ResImpMap=c;";

// SetText creates only Communications, System, SCIS, Circulation and Libraries, and its key order
// differs from the text's: CountLib, CountPat and CountRes follow UsingCovers, and LDD_GODD comes
// last. The text's VerSVR, VerDB, OpSys, CPU, RAM values, CLOCK and lists are not written. Server
// appears only when SetDBver runs, after Libraries, and there is no Lists section.
const std::string kSetDocument = Lines({
    "<root changed=\"3981762367\">",
    "  <Communications>",
    "    <OVhosts>10.0.0.1,10.0.0.2</OVhosts>",
    "    <OVcomms>17002</OVcomms>",
    "    <OVxml>17001</OVxml>",
    "    <OVdb>17000</OVdb>",
    "  </Communications>",
    "  <System>",
    "    <SMTPfrom>desk@example.org</SMTPfrom>",
    "    <SVRready>1</SVRready>",
    "    <UsingPhotos>0</UsingPhotos>",
    "    <UsingCovers>1</UsingCovers>",
    "    <CountLib>6</CountLib>",
    "    <CountPat>45</CountPat>",
    "    <CountRes>120</CountRes>",
    "    <UsingCalendar>1</UsingCalendar>",
    "    <StripPunctuation>1</StripPunctuation>",
    "    <ForceUpperSubjects>1</ForceUpperSubjects>",
    "    <ShowQRcodes>-3</ShowQRcodes>",
    "    <StatusBackup>7</StatusBackup>",
    "    <StatusRestore>8</StatusRestore>",
    "    <StatusRebuild>9</StatusRebuild>",
    "    <LastBackup>45678.125</LastBackup>",
    "  </System>",
    "  <SCIS>",
    "    <Host>z.example.org</Host>",
    "    <Port>7091</Port>",
    "    <db>cat</db>",
    "    <id>me</id>",
    "    <pswd>secret</pswd>",
    "  </SCIS>",
    "  <Circulation>",
    "    <LDD_Enforce>1</LDD_Enforce>",
    "    <LDD_Global>46000</LDD_Global>",
    "    <DD_Term>45500.5</DD_Term>",
    "    <DD_Semester>45600</DD_Semester>",
    "    <DD_Year>45900</DD_Year>",
    "    <LDD_GODD>21</LDD_GODD>",
    "  </Circulation>",
    "  <Libraries>",
    "    <LibNameMain>Main Hall</LibNameMain>",
    "    <LibNameLost>Lost &amp; Found</LibNameLost>",
    "    <LibIDLost>11</LibIDLost>",
    "    <LibNameOrdered>On order</LibNameOrdered>",
    "    <LibIDOrdered>12</LibIDOrdered>",
    "    <LibNameVirtual>Web</LibNameVirtual>",
    "    <LibIDVirtual>13</LibIDVirtual>",
    "    <LibNameWorkroom>Back room</LibNameWorkroom>",
    "    <LibIDWorkroom>14</LibIDWorkroom>",
    "  </Libraries>",
    "  <Server>",
    "    <DB>DB 4</DB>",
    "    <RAMphys>4096</RAMphys>",
    "    <RAMfree>512</RAMfree>",
    "  </Server>",
    "  <SIP2>",
    "    <Port>7062</Port>",
    "    <enabled>1</enabled>",
    "    <checkin>0</checkin>",
    "    <sensitise>0</sensitise>",
    "    <clients>10.1.1.1</clients>",
    "  </SIP2>",
    "  <Proxy>",
    "    <Host>p.example.org</Host>",
    "    <Port>8888</Port>",
    "    <user>user</user>",
    "    <pswd>pw</pswd>",
    "  </Proxy>",
    "  <DisplayName>",
    "    <Patron_Name>Borrower</Patron_Name>",
    "  </DisplayName>",
    "  <Calendar>",
    "    <Y2027>DEF</Y2027>",
    "  </Calendar>",
    "  <Default>",
    "    <Patron_Days>30</Patron_Days>",
    "    <Resource_Res>6</Resource_Res>",
    "  </Default>",
    "  <Mapping>",
    "    <PatImport_3>x</PatImport_3>",
    "    <ResImport_4>y</ResImport_4>",
    "  </Mapping>",
    "</root>",
});

// VerSVR, OpSys and CPU are empty because nothing wrote them, while VerDB and both RAM values come
// from the setters. SVRready, stored as 1 in the document, reads -1 here.
constexpr const char* kSetText =
    "SVRiplist=10.0.0.1,10.0.0.2|SVRport=17002|XMLport=17001|DBport=17000|VerSVR=|VerDB=DB 4|"
    "SMTPfrom=desk@example.org|SVR=-1|CLOCK=46085.2125810185|SCIShost=z.example.org|"
    "SCISport=7091|SCISdb=cat|SCISid=me|SCISpw=secret|EnforceLDD=-1|LDDglobal=46000|"
    "LDDterm=45500.5|LDDsemester=45600|LDDyear=45900|GrossOverdue=21|UsingPhotos=0|"
    "UsingCovers=-1|OpSys=|CPU=|RAMphys=4096|RAMfree=512|REBUILD=9|Backup=7|"
    "LastBackup=45678.125|Restore=8|LibNameMain=Main Hall|LibNameLost=Lost & Found|"
    "LibIDLost=11|LibNameOrdered=On order|LibIDOrdered=12|LibNameVirtual=Web|LibIDVirtual=13|"
    "LibNameWorkroom=Back room|LibIDWorkroom=14|CountLib=6|CountPat=45|CountRes=120|"
    "Searchable=dewey,title,author,gmd,series,subject,subtitle,respillus,notes|"
    "SearchDetail=dewey,title,author,gmd,series,subject,respillus,isbn,edition,barcode,subtit"
    "le,publisher,pubplace,pubdate,extent,condition,acqsup,acqprice,user1,user2,url,notes|"
    "CopyFields=title,author,gmd|"
    "BibFields=title,author,publisher,pubplace,pubdate,edition,dewey,notes|"
    "StopWords=title,author,gmd";

// A new record: XML form, then the text form (whose reads add the Circulation section), the
// other properties (adding Default and Mapping), then the file form.
TEST_F(SvrInfoFormsTest, NewRecordGivesTheDefaultForms) {
  // The new record holds Clear's document, built with the fixture's fake clock, addresses and
  // kernel.
  TSvrInfo si{platform::Env::Default()};
  // The order of these four checks matters. Reads can add sections, so kNewFile contains
  // Circulation, Default and Mapping, which kNewXML, taken first, does not.
  EXPECT_EQ(kNewXML, Shown(si.XML()));
  EXPECT_EQ(kNewText, si.Text());
  EXPECT_EQ(kNewOther, OtherValues(si));
  // The file form joins each list with character 30 instead of commas and adds an empty
  // SearchMulti. Shown is needed because the file also holds SVRver.
  EXPECT_EQ(kNewFile, Shown(Saved(si)));
}

// The copy keeps the source's names and letter cases; the XML form adds the in-memory lists.
TEST_F(SvrInfoFormsTest, CopiedRecordGivesTheSourceThroughEveryForm) {
  TSvrInfo si{platform::Env::Default()};
  // kSample's root is named config, yet every form of the copy starts with a root named root.
  si.CopyFrom(*XMLParseDocument(kSample));
  // The text and other reads come before XML(), but kSample already has every section they read,
  // so kCopyXML gains nothing from them.
  EXPECT_EQ(kCopyText, si.Text());
  EXPECT_EQ(kCopyOther, OtherValues(si));
  EXPECT_EQ(kCopyXML, Shown(si.XML()));
}

// On an empty document, SetText and the setters create the sections and keys in the order they
// write them.
TEST_F(SvrInfoFormsTest, TextAndSettersWriteTheSameDocument) {
  TSvrInfo source{platform::Env::Default()};
  // The source only supplies a complete text: its Text() is kCopyText.
  source.CopyFrom(*XMLParseDocument(kSample));
  TSvrInfo si{platform::Env::Default()};
  // A bare root replaces the default document, so the record reads from a document with no
  // sections and every section in kSetDocument comes from the calls below.
  si.CopyFrom(*XMLNewDocument("root"));
  // SetText throws if SVR is missing, and kCopyText carries it.
  si.SetText(source.Text());
  // The setters run after SetText, so their sections follow the ones SetText created. Moving one
  // of them above SetText would move its section in kSetDocument.
  si.SetDBver("DB 4");
  si.SetSVRramphys(4096);
  si.SetSVRramfree(512);
  si.SetUsingCalendar(true);
  si.SetStripPunctuation(true);
  si.SetForceUpperSubjects(true);
  // A negative value is stored as given: the document shows -3.
  si.SetShowQRcodes(-3);
  si.SetBackupStatus(7);
  si.SetRestoreStatus(8);
  si.SetRebuildStatus(9);
  si.SetBackupLast(45678.125);
  si.SetSIP2port(7062);
  si.SetSIP2enabled(true);
  si.SetSIP2checkin(false);
  si.SetSIP2sensitise(false);
  si.SetSIP2clients("10.1.1.1");
  si.SetProxyHost("p.example.org");
  si.SetProxyPort(8888);
  si.SetProxyUser("user");
  si.SetProxyPswd("pw");
  // Stored as the key Patron_Name, in the same type_field pattern as Resource_Title in kSample.
  si.xxSetDispName("Patron", "Name", "Borrower");
  // Stored as the element Y2027 under Calendar.
  si.xxSetCalendar(2027, "DEF");
  // Stored as Patron_Days, and the next call as Resource_Res: the type name, an underscore, then
  // Days or Res.
  si.xxSetMaxDays("Patron", 30);
  si.xxSetMaxRes("Resource", 6);
  // Stored as PatImport_3 and ResImport_4 under Mapping.
  si.xxSetPatImpMap("3", "x");
  si.xxSetResImpMap("4", "y");
  // The document text compared here is indented two spaces per level with CR LF line ends, like
  // kSetDocument.
  EXPECT_EQ(kSetDocument, Shown(XMLDocumentText(*si.Document(), true)));
  // Taken after the document text, so any section this read adds cannot appear in kSetDocument.
  EXPECT_EQ(kSetText, si.Text());
}

}  // namespace
}  // namespace ov8
