/*
 * Builds the ESystemError, labelled kBlockKillLabel, that reports a process id not holding the
 * block's instance lock.
 */
#include "platform/SharedBlock.h"

namespace ov8::platform {

ESystemError NotTheLockHolder(std::uint32_t aProcessId) {
  return ESystemError(kBlockKillLabel, "process " + std::to_string(aProcessId) +
                                           " does not hold the instance lock of the block");
}

}  // namespace ov8::platform
