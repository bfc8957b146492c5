#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/VersionRecord.h"

namespace ov8::platform {

// Builds a small, well-formed ELF file image with the named sections (name, content), for
// tests of the section reader. aWide: 64-bit (else 32-bit); aBigEndian: byte order.
std::string MakeElfImage(const std::vector<std::pair<std::string, std::string>>& aSections,
                         bool aWide = true, bool aBigEndian = false);

// A sound version record: one translation (0x0409, 1252), one table keyed aTableKey.
VersionRecordContent MakeVersionContent(std::uint16_t aMajor, std::uint16_t aMinor,
                                        std::uint16_t aRelease, std::uint16_t aBuild,
                                        std::vector<VersionString> aStrings,
                                        const std::string& aTableKey = "040904E4");

}  // namespace ov8::platform
