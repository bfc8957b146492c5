#pragma once

// A reader of WebLinks answers that parses the whole answer into a document first and then
// takes its records from that: the reference that the streaming reader must agree with on
// every input (same refusals, same records).

#include <vector>

#include "Utility/ocWebLinksAPI.h"
#include "platform/Http.h"

namespace ov8::testing {

// What TWebLinksAPI::xxReadAnswer gives for aResponse, read through a whole-document parse.
std::vector<TWeblinkResult> ReadAnswerWithDom(const platform::HttpResponse& aResponse,
                                              TWebLinksAPI::TSearchFailure* aWhy = nullptr);

}  // namespace ov8::testing
