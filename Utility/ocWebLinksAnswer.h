#pragma once

// What the WebLinks client's units share about an answer's records. Private to Utility/.

#include <span>
#include <vector>

#include "Utility/ocWebLinksAPI.h"

namespace ov8 {

// The records as owned copies of their views.
std::vector<TWeblinkResult> WeblinkCopies(std::span<const TWeblinkView> aViews);

}  // namespace ov8
