// A WebLinks answer through the client's streaming reader and through the whole-document
// reader it replaced: both must refuse it for the same reason, or both give the very same
// records. The first byte chooses how the answer arrives (its type and charset, and whether
// the body has room behind it to be read in place); the rest is the body.
#include <cstdint>
#include <string>

#include "Utility/ocWebLinksAPI.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/WebLinksDomReader.h"

using namespace ov8;
using fuzz::Require;

namespace {

std::string Describe(const std::vector<TWeblinkResult>& aRecords) {
  std::string out = std::to_string(aRecords.size()) + " records";
  for (const TWeblinkResult& r : aRecords) {
    out += "\n[" + r.subject + "|" + r.category + "|" + r.title + "|" + r.description + "|" +
           r.link + "|" + std::to_string(r.id) + "]";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize == 0) return 0;
  const std::uint8_t how = aData[0];
  const std::string text(reinterpret_cast<const char*>(aData + 1), aSize - 1);
  static const char* const kTypes[] = {"application/json", "application/json; charset=iso-8859-1",
                                       "text/plain", "application/vnd.links+json; charset=UTF-8"};
  platform::HttpResponse response;
  response.Ok = true;
  response.Status = 200;
  response.ContentType = kTypes[(how >> 1) & 3];
  if ((how & 1) != 0) {
    // Room behind the body, filled with closing brackets that a reader must never take for
    // part of the answer.
    response.Body.reserve(text.size() + 256);
    response.Body = text + std::string(200, (how & 8) != 0 ? '}' : ']');
    response.Body.resize(text.size());
  } else {
    response.Body = text;
    response.Body.shrink_to_fit();
  }

  TWebLinksAPI::TSearchFailure streamWhy;
  TWebLinksAPI::TSearchFailure domWhy;
  const std::vector<TWeblinkResult> streamed = TWebLinksAPI::xxReadAnswer(response, &streamWhy);
  const std::vector<TWeblinkResult> reference = testing::ReadAnswerWithDom(response, &domWhy);
  Require(streamWhy.Kind == domWhy.Kind, "both readers refuse the answer or both accept it",
          "streaming: '" + streamWhy.Kind + "', whole-document: '" + domWhy.Kind + "'");
  Require(streamWhy.Text == domWhy.Text, "the same reason");
  Require(streamed == reference, "the same records",
          "streaming: " + Describe(streamed) + "\nwhole-document: " + Describe(reference));
  return 0;
}
