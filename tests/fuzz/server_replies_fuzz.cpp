// The library server's answers to every request the client makes, and the server
// information document with its text form. Commands report failure as false or empty and
// never raise (downloads excepted, which raise EOV8Error); what a record takes from an
// answer reads back through its text and XML forms.
#include <cstdint>
#include <string>

#include "Utility/ocFolderInfo.h"
#include "Utility/ocTextConv.h"
#include "platform/Error.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeFileSystem.h"
#include "platform/testing/FakeHttp.h"
#include "platform/testing/TestEnv.h"
#include "serverlink/ovComms.h"
#include "serverlink/ovSvrInfo.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace ov8;
using fuzz::Require;

namespace {

// The text form without what setting it does not read: the record's clock, which runs on,
// and the server's own facts (versions, system, backup state), which only it reports.
std::string ReadPart(std::string aText) {
  for (const char* key : {"|CLOCK=", "|VerSVR=", "|VerDB=", "|OpSys=", "|CPU=", "|RAMphys=",
                          "|RAMfree=", "|REBUILD=", "|Backup=", "|LastBackup=", "|Restore="}) {
    const std::size_t at = aText.find(key);
    if (at == std::string::npos) continue;
    const std::size_t end = aText.find('|', at + 1);
    aText.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return aText;
}

void Commands(TOVcomms& aComms) {
  std::string text;
  TStringList list;
  aComms.xxGetOVini('S', "Sec", "Key", "def");
  aComms.xxSetOVini('S', "Sec", "Key", "v");
  aComms.GetOViniSection('S', "Sec", list);
  aComms.GetOVini('S', "Sec", "Key", std::int32_t{7});
  aComms.GetOVini('S', "Sec", "Key", true);
  aComms.GetOVini('S', "Sec", "Key", 2.5f);
  aComms.GetOVini('S', "Sec", "Key", TDateTime{46000.5});
  aComms.GetOVini('S', "Sec", "Key", list);
  for (int kind = 0; kind < 4; ++kind) {
    auto document = XMLNewDocument("root");
    bool answered = false;
    switch (kind) {
      case 0:
        answered = aComms.XMLresource(1, *document);
        break;
      case 1:
        answered = aComms.XMLpatron(1, *document);
        break;
      case 2:
        answered = aComms.XMLlevel(1, *document);
        break;
      default:
        answered = aComms.XMLgroup("g", *document);
        break;
    }
    Require(!answered || document->Root().first_child(), "a record answer has content");
    // Whatever arrived can be written and read again.
    (void)XMLParseDocument(XMLDocumentText(*document, true));
  }
  auto search = XMLNewDocument("root");
  aComms.OVsearch("q", "w1", "", "", "", "f1", "", "", "", 0, 0, 0, "1,2", false, false, 10,
                  *search);
  std::string message;
  aComms.XMLsvcStatus("svc", message);
  char kind = ' ';
  std::int32_t id = -1;
  std::string marker;
  std::string title;
  std::string collection;
  const bool found = aComms.FindBarcode("123", kind, id, marker, title, collection);
  Require(found == (id > 0), "a barcode is found when its ID is positive");
  std::vector<TOVcomms::TLookupEntry> entries;
  aComms.Lookup(1, "abc", entries);
  std::int64_t size = 5;
  std::string version;
  TDateTime when = 0;
  if (!aComms.FileInfo('M', "a.txt", size, version, when)) {
    Require(size == 0 && version.empty() && when == 0, "a file not found has no details");
  }
  TFolderInfo folder(aComms.Env().GetFileSystem(), aComms.Env().GetClock());
  aComms.FileList('M', folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string body(reinterpret_cast<const char*>(aData), aSize);
  platform::FakeHttp http;
  platform::HttpResponse answer;
  answer.Ok = true;
  answer.Status = 200;
  answer.ContentType = "text/xml";
  answer.Body = body;
  http.SetDefaultResponse(answer);
  platform::FakeFileSystem fs;
  // Documents are stamped from the process clock: one time for all of them. It lives as
  // long as the process, as the message queues made on the way keep it.
  static platform::FakeClock clock;
  platform::TestEnv env;
  env.Use(&http).Use(&fs).Use(&clock);

  TSvrInfo record{platform::Env::Default()};
  record.SetSVRip("127.0.0.1");
  TOVcomms comms(record, "/OV8comms.ini", platform::Env::Default());
  Commands(comms);

  // The configuration the "info" answer carries: the record keeps it and its forms agree.
  if (comms.UpdateSvrInfo()) {
    const std::string xml = record.XML();
    TSvrInfo again{platform::Env::Default()};
    again.SetXML(xml);
    Require(again.XML() == xml, "the XML form reads back", xml);
    const std::string text = record.Text();
    TSvrInfo fromText{platform::Env::Default()};
    try {
      fromText.SetText(text);
    } catch (const EOV8Error& e) {
      Require(false, "the text form reads back", std::string(e.what()) + "\n" + text);
    }
    Require(ReadPart(fromText.Text()) == ReadPart(text), "the text form gives the same text",
            text + "\n" + fromText.Text());
  }
  return 0;
}
