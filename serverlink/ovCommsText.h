#pragma once

// Helpers shared by the units that implement the server client's commands: the texts that
// values take in requests and answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Utility/ocDateTime.h"
#include "Utility/ocLog.h"
#include "Utility/ocXMLutils.h"

namespace ov8 {

// A number in the process's number format: the decimal separator of the global C++ locale,
// up to 15 significant digits, no grouping ("2,5" under a German locale).
std::string LocaleNumber(double aValue);
// A 32-bit real the same way, without the digits that widening it would invent (12.3, not
// 12.3000001907349).
std::string LocaleNumber(float aValue);
// Reads what LocaleNumber writes ("." is accepted too); nullopt when it is not a number.
std::optional<double> ParseLocaleNumber(std::string_view aText);

// "-1" or "0", the server's form of a Boolean.
inline std::string OVboolText(bool aValue) { return aValue ? "-1" : "0"; }
// "true" or "false" in any case, or an integer (0 is false, any other true); nullopt else.
std::optional<bool> ParseOVbool(std::string_view aText);

// The text of aNode's child element aName, trimmed; empty when it is missing or holds
// elements. Never raises: a malformed answer reads as a missing value.
std::string ReplyValue(TXMLNode aNode, const std::string& aName);

// The file-name part of a path: what follows the last "/" or "\".
std::string FileNamePart(const std::string& aPath);
// Whether aName names a file inside a folder: not empty, not "." or "..", and without a
// path separator ("/" or "\") or a NUL.
bool IsPlainFileName(const std::string& aName);

// Whether aHost may stand as the host of a request address: an IPv4 address in dotted
// decimal ("192.168.1.20") or a host name (labels of letters, digits and "-", not beginning
// or ending with "-", joined by "."; at most 253 characters). Anything else (a "/", "?", "@",
// ":", a blank) would send the request elsewhere than to a host of that name.
bool IsServerHost(std::string_view aHost);
// Whether aHost names this computer's loopback: an address of 127.0.0.0/8 or "localhost".
bool IsLoopbackHost(std::string_view aHost);

}  // namespace ov8
