#pragma once

namespace ov8::platform {

// Whether the processor has AVX2, for the text scans that use it when it is there. Asked once.
bool HasAvx2();

}  // namespace ov8::platform
