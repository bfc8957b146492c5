#pragma once

#include "platform/SharedBlock.h"

namespace ov8::platform {

// Blocks as files in the runtime folder (LinuxRuntimeFolder.h); see doc/shared-block.md.
class LinuxSharedBlocks final : public SharedBlocks {
 public:
  std::unique_ptr<SharedBlock> Open(const std::string& aName) override;
  std::unique_ptr<SharedBlock> Create(const std::string& aName,
                                      const std::string& aBackingFile) override;
};

}  // namespace ov8::platform
