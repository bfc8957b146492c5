/*
 * Converts values to and from the texts that server requests and answers use: numbers in the
 * process's locale form, the server's Boolean form, child values read from XML answers without
 * raising, and checks on file names and host names. ParseLocaleNumber reads what either
 * LocaleNumber writes. The float form first goes through the float's shortest text and then
 * through the double form. IsLoopbackHost accepts a numeric address only when IsServerHost accepts
 * it.
 */
#include "serverlink/ovCommsText.h"

#include <algorithm>
#include <charconv>

#include "Utility/ocTextConv.h"

namespace ov8 {
std::string LocaleNumber(double aValue) { return WithLocalePoint(FloatToText(aValue)); }

std::string LocaleNumber(float aValue) {
  // The shortest text that reads back as the same float, then as a double in our usual form.
  char buffer[32];
  // to_chars writes the shortest text that reads back as the same float, so 12.3f becomes "12.3".
  // A failed conversion falls back to the widened double.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, aValue);
  if (error != std::errc()) return LocaleNumber(static_cast<double>(aValue));
  return LocaleNumber(
      ParseFloat(std::string_view(buffer, end - buffer)).value_or(static_cast<double>(aValue)));
}

std::optional<double> ParseLocaleNumber(std::string_view aText) {
  std::string text = Trim(aText);
  const char point = LocaleDecimalPoint();
  // Only a locale point other than "." and "," is changed to "." before parsing.
  if (point != '.' && point != ',') std::replace(text.begin(), text.end(), point, '.');
  return ParseFloat(text);
}

std::optional<bool> ParseOVbool(std::string_view aText) {
  const std::string text = Trim(aText);
  if (SameText(text, "true")) return true;
  if (SameText(text, "false")) return false;
  // The integer fallback makes "-1" and "2" true and "0" false. Text such as "yes" gives nullopt.
  if (const auto number = ParseInteger32(text)) return *number != 0;
  return std::nullopt;
}

std::string ReplyValue(TXMLNode aNode, const std::string& aName) {
  try {
    return XMLGetValue(aNode, aName, "");
  } catch (const std::exception&) {
    return {};
  }
}

std::string FileNamePart(const std::string& aPath) {
  const std::size_t slash = aPath.find_last_of("/\\");
  return slash == std::string::npos ? aPath : aPath.substr(slash + 1);
}

bool IsPlainFileName(const std::string& aName) {
  return !aName.empty() && aName != "." && aName != ".." &&
         aName.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool IsServerHost(std::string_view aHost) {
  if (aHost.empty() || aHost.size() > 253) return false;
  bool allDigitsAndDots = true;
  for (char c : aHost) {
    if (!(c == '.' || (c >= '0' && c <= '9'))) allDigitsAndDots = false;
  }
  std::size_t labels = 0;
  // The loop runs through at == size, so a trailing "." or a doubled ".." produces an empty label
  // and fails.
  for (std::size_t at = 0; at <= aHost.size(); ++labels) {
    std::size_t end = aHost.find('.', at);
    if (end == std::string_view::npos) end = aHost.size();
    const std::string_view label = aHost.substr(at, end - at);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!(letter || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    // Numbers alone are an address: four of them, each 0 to 255.
    if (allDigitsAndDots && (label.size() > 3 || std::stoi(std::string(label)) > 255)) return false;
    at = end + 1;
  }
  return !allDigitsAndDots || labels == 4;
}

bool IsLoopbackHost(std::string_view aHost) {
  if (aHost.size() == 9 && SameText(aHost, "localhost")) return true;
  return IsServerHost(aHost) && aHost.starts_with("127.") &&
         aHost.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace ov8
