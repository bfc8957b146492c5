#pragma once

#include "platform/SharedBlock.h"

namespace ov8::platform {

// Blocks as named file mappings. An elevated process (an administrator's, or a service as
// the system account) makes its block in the global namespace, any other process in its
// session's own (which for a service is the global one too). Open looks in the global
// namespace first and, only in a process that is not elevated, then in the session's own; a
// block is used only when the system, administrators, this account or the account of the
// installed service of the block's name made it.
class WinSharedBlocks final : public SharedBlocks {
 public:
  // Elevated or not as the process's token says.
  WinSharedBlocks();
  // As if the process were elevated or not (tests).
  explicit WinSharedBlocks(bool aElevated);

  std::unique_ptr<SharedBlock> Open(const std::string& aName) override;
  std::unique_ptr<SharedBlock> Create(const std::string& aName,
                                      const std::string& aBackingFile) override;

 private:
  const bool zElevated;
};

}  // namespace ov8::platform
