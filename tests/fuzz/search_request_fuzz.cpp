// The search request as the handler reads it: the target's path and query, the parameter
// "Q" in the declared character set, and its HTML decoding.
#include <cstdint>
#include <string>

#include "Utility/ocTextConv.h"
#include "engine/ovSearch.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace ov8;
using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  // A charset name, then the request target.
  const auto parts = fuzz::SplitInput(aData, aSize, 2, '\n');
  const std::string& charset = parts[0];
  const std::string& target = parts[1];
  const std::size_t mark = target.find('?');
  const std::string path = target.substr(0, mark);
  const std::string query = mark == std::string::npos ? std::string() : target.substr(mark + 1);

  const std::string document = DocumentPath(path);
  Require(fuzz::IsUtf8(document), "the document path is UTF-8", document);
  const std::string normalised = NormaliseDocumentPath(document);
  Require(normalised.find('/') == std::string::npos, "no \"/\" after normalising", normalised);

  const QueryParams params = ParseQueryParams(query, charset);
  for (const auto& [name, value] : params) {
    Require(fuzz::IsUtf8(name) && fuzz::IsUtf8(value), "parameters are UTF-8", name + "=" + value);
  }
  const std::string q = QueryParam(params, "Q");
  Require(q.empty() || !params.empty(), "a value comes from a parameter");
  try {
    const std::string decoded = HTMLDecode(q);
    Require(fuzz::IsUtf8(decoded), "the decoded query is UTF-8", decoded);
    Require(decoded.size() <= q.size() + 4, "decoding never grows the text much", q);
    if (q.find('&') == std::string::npos) Require(decoded == q, "text without \"&\" stays", q);
    const std::string term = LowerCaseASCII(decoded);
    Require(term.size() == decoded.size(), "lower-casing keeps the length");
    // The term the WebLinks client sends, and the Latin-1 form of the answer's texts.
    (void)platform::Latin1WithReferences(term);
  } catch (const EOV8Error& e) {
    const std::string message = e.what();
    Require(message.starts_with("Invalid HTML encoded character ("), "the decoding error", message);
  }
  return 0;
}
