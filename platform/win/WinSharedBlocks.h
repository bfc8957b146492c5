#pragma once

#include "platform/SharedBlock.h"

namespace ov8::platform {

// Blocks as named file mappings. A block created by a service lives in the global
// namespace; Open looks in the session's own namespace first, then in the global one.
class WinSharedBlocks final : public SharedBlocks {
 public:
  std::unique_ptr<SharedBlock> Open(const std::string& aName) override;
  std::unique_ptr<SharedBlock> Create(const std::string& aName,
                                      const std::string& aBackingFile) override;
};

}  // namespace ov8::platform
