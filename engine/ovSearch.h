#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Utility/ocWebLinksAPI.h"
#include "Utility/ocXMLutils.h"

namespace ov8 {

// The values a search answer takes from the engine module. The housekeeping tick replaces
// them as a whole; a request keeps the set it started with.
struct SearchSettings {
  std::string DispName = "ZanteloAPI";  // setting "Name", untrimmed
  std::int32_t IDbase = 6'000'000;
  std::uint16_t EnginePort = 16007;
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// The parameters of a query ("a=1&b=x+y"): split at "&", "+" read as a blank, percent escapes
// decoded into bytes, and the bytes read in aCharset (ISO-8859-1 when empty or unknown) and
// returned as UTF-8. An escape that is not "%" and two hexadecimal digits stays as written.
// A part without "=" is a name with an empty value.
QueryParams ParseQueryParams(std::string_view aQuery, std::string_view aCharset);
// The value of the first parameter named aName, ignoring the case of A to Z; empty when none.
std::string QueryParam(const QueryParams& aParams, std::string_view aName);

// The document path of a request target's path: percent escapes decoded (ISO-8859-1).
std::string DocumentPath(std::string_view aTargetPath);
// The document path as the handler compares it: every "/" turned into "\", then one leading
// "\" removed.
std::string NormaliseDocumentPath(std::string_view aDocumentPath);

// Decodes "&amp;", "&lt;", "&gt;", "&quot;" and "&#NNN;" in UTF-8 text. An "&" followed by a
// character other than "a", "l", "g", "q" or "#" raises EOV8Error "Invalid HTML encoded
// character (&x) at position N" (N counts UTF-16 units from 0). An "&" that starts none of
// the forms in full, or ends the text, stays as it is, and so does "&#" with a number that
// is no character.
std::string HTMLDecode(std::string_view aText);

// Appends one "result" element for aRecord to aRoot through the XML utilities.
void AddResultElement(TXMLNode aRoot, const TWeblinkResult& aRecord,
                      const SearchSettings& aSettings, std::int32_t aLibVirtualID);

// The whole answer document: one "result" per record in order, then "source" and "count".
// Its text (ISO-8859-1, CR LF) is the body of the answer: the text of the tree that
// AddResultElement builds for each record, written without building it.
std::string ResultDocumentBody(const std::vector<TWeblinkResult>& aRecords,
                               const SearchSettings& aSettings, std::int32_t aLibVirtualID);

}  // namespace ov8
