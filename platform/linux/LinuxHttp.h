#pragma once

#include "platform/Http.h"

namespace ov8::platform {

// The Boost.Beast backend, whatever the default is set to.
Http& LinuxHttpBackend();

}  // namespace ov8::platform
