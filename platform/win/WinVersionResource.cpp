/*
 * Reads a file's version resource through the version API and re-encodes it with
 * EncodeVersionRecord. It keeps the fixed file information as raw bytes, the list of language and
 * code-page pairs, and for each pair a table of whichever standard string names it holds. A file
 * whose resource cannot be sized or read gives an empty lookup. Otherwise Present is set even when
 * only the fixed part was found.
 */
#include "platform/win/WinSupport.h"

#include <cstdio>
#include <vector>

#include "platform/VersionRecord.h"

namespace ov8::platform {
namespace {

using win_support::Narrow;
using win_support::Widen;

// The names every version resource may carry; a resource lists no names of its own.
constexpr const char* kStringNames[] = {
    "CompanyName",     "FileDescription", "FileVersion",    "InternalName",     "LegalCopyright",
    "ModuleType",      "ProductName",     "ProductVersion", "OriginalFilename", "Comments",
    "LegalTrademarks", "PrivateBuild",    "SpecialBuild"};

}  // namespace

SectionLookup ReadVersionResource(const std::string& aPath) {
  const std::wstring path = Widen(aPath);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};

  VersionRecordContent content;
  void* fixed = nullptr;
  UINT fixedSize = 0;
  if (::VerQueryValueW(data.data(), L"\\", &fixed, &fixedSize) && fixed != nullptr) {
    content.FixedFileInfo.assign(static_cast<const char*>(fixed), fixedSize);
  }
  void* translations = nullptr;
  UINT translationsSize = 0;
  if (::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &translations,
                       &translationsSize)) {
    const auto* pairs = static_cast<const WORD*>(translations);
    // The translation block is an array of WORD pairs, language then code page, and an odd
    // trailing WORD is ignored: 8 bytes give 4 WORDs and 2 pairs.
    for (UINT i = 0; i + 1 < translationsSize / sizeof(WORD); i += 2) {
      content.Translations.push_back({pairs[i], pairs[i + 1]});
    }
  }
  for (const VersionTranslation& translation : content.Translations) {
    char key[9];
    // The string-table key is both values as four hex digits each, so language 0x0409 with code
    // page 0x04b0 gives "040904b0".
    std::snprintf(key, sizeof key, "%04x%04x", translation.Lang, translation.CharSet);
    VersionStringTable table{key, {}};
    for (const char* name : kStringNames) {
      const std::wstring query = Widen(std::string("\\StringFileInfo\\") + key + "\\" + name);
      void* value = nullptr;
      UINT length = 0;
      if (!::VerQueryValueW(data.data(), query.c_str(), &value, &length) || value == nullptr) {
        continue;
      }
      // Here length is in characters and may count terminating nulls, which are trimmed so they do
      // not reach the stored text.
      std::wstring_view text(static_cast<const wchar_t*>(value), length);
      while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
      table.Strings.push_back({name, Narrow(text)});
    }
    content.Tables.push_back(std::move(table));
  }
  SectionLookup found;
  found.Present = true;
  found.Bytes = EncodeVersionRecord(content);
  return found;
}

}  // namespace ov8::platform
