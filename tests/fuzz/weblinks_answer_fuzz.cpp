// A WebLinks answer body through the client's reader into the answer document: the
// document must be well-formed XML 1.0 (as ISO-8859-1 on the wire) and hold every record's
// texts, less only what XML 1.0 cannot carry.
#include <cstdint>
#include <string>

#include "Utility/ocWebLinksAPI.h"
#include "Utility/ocXMLutils.h"
#include "engine/ovSearch.h"
#include "platform/Env.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace ov8;
using fuzz::Require;

namespace {

// A record's text as the document can carry it: up to a NUL, without the characters XML 1.0
// has not (the reader of the answer gives each reference back as its character).
std::string Carried(const std::string& aText) {
  std::string out;
  for (std::size_t i = 0; i < aText.size();) {
    const auto c = static_cast<unsigned char>(aText[i]);
    if (c == 0) break;
    std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + length > aText.size()) length = aText.size() - i;
    const std::string one = aText.substr(i, length);
    i += length;
    if (length == 1 && !fuzz::IsXmlChar(c)) continue;
    if (one == "\xEF\xBF\xBE" || one == "\xEF\xBF\xBF") continue;
    out += one;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  platform::HttpResponse response;
  response.Ok = true;
  response.Status = 200;
  response.ContentType = "application/json";
  response.Body.assign(reinterpret_cast<const char*>(aData), aSize);
  const std::vector<TWeblinkResult> records = TWebLinksAPI::xxReadAnswer(response);

  SearchSettings settings;
  settings.DispName = " Hillcrest \xC3\xA9 ";
  const std::string body =
      ResultDocumentBody(records, settings, 3, platform::Env::Default().GetClock());
  const std::string utf8 = fuzz::Latin1ToUtf8(body);
  std::string why;
  Require(fuzz::IsStrictXml(utf8, &why), "the answer is XML 1.0", why + "\n" + utf8);

  const auto document = XMLParseDocument(utf8);
  const TXMLNode root = document->Root();
  Require(XMLGetAttr(root, "count", -1) == static_cast<std::int32_t>(records.size()),
          "count is the number of records");
  std::size_t at = 0;
  for (TXMLNode result = root.first_child(); result; result = result.next_sibling()) {
    Require(at < records.size(), "one result per record");
    const TWeblinkResult& record = records[at++];
    const auto text = [&](const char* aName) {
      return XMLNodeTextValue(XMLFindNode(result, aName));
    };
    Require(text("title") == Carried(record.title), "the title is kept", record.title);
    Require(text("url") == Carried(record.link), "the link is kept", record.link);
    Require(text("notes") == Carried(record.description), "the description is kept");
    Require(text("TheSubject") == Carried(record.subject), "the subject is kept");
    Require(text("dewey") == "ZTWL-" + std::to_string(record.id), "the dewey number");
  }
  Require(at == records.size(), "every record has its result");
  return 0;
}
