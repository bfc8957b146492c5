#include <algorithm>
#include <charconv>
#include <cstring>

#include "Utility/ocDateTime.h"
#include "Utility/ocXMLutils.h"
#include "engine/ovSearch.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace ov8 {

namespace {

// The answer's bytes written straight into the string's own room: most pieces are a few
// bytes, and a string's append for each costs more than its copy. The string's bytes are
// written over, and it is cut to what was written at the end. Pieces of known length are
// copied without a call; Room makes space ahead for a run of pieces written with Put, which
// does not check. Written to like a string.
class AnswerSink final {
 public:
  // aOut's present bytes are room to write over: a string kept from an earlier answer of
  // the usual size is not filled again. Its room grows to aExpected without a copy.
  AnswerSink(std::string& aOut, std::size_t aExpected) : zOut(aOut) {
    zOut.reserve(aExpected);
    Rebase(0);
  }
  AnswerSink(const AnswerSink&) = delete;
  AnswerSink& operator=(const AnswerSink&) = delete;

  [[gnu::always_inline]] void Room(std::size_t aSize) {
    if (aSize > static_cast<std::size_t>(zEnd - zAt)) [[unlikely]]
      Grow(aSize);
  }
  [[gnu::always_inline]] void Put(std::string_view aText) {
    std::memcpy(zAt, aText.data(), aText.size());
    zAt += aText.size();
  }
  [[gnu::always_inline]] void append(const char* aData, std::size_t aSize) {
    Room(aSize);
    std::memcpy(zAt, aData, aSize);
    zAt += aSize;
  }
  [[gnu::always_inline]] AnswerSink& operator+=(std::string_view aText) {
    append(aText.data(), aText.size());
    return *this;
  }
  AnswerSink& operator+=(char aByte) {
    Room(1);
    *zAt++ = aByte;
    return *this;
  }
  // A number written straight into the room.
  void Number(std::int64_t aValue) {
    Room(kNumberRoom);
    zAt = std::to_chars(zAt, zEnd, aValue).ptr;
  }
  // The first aSize bytes of aNumber (a number's text in a buffer of kNumberRoom bytes),
  // copied as a piece of known length; after Room(kNumberRoom).
  void PutNumberText(const char (&aNumber)[24], std::size_t aSize) {
    std::memcpy(zAt, aNumber, kNumberRoom);
    zAt += aSize;
  }
  // The run of plain ASCII from aText[aFrom], copied as it is scanned; gives its end.
  [[gnu::always_inline]] std::size_t PlainRun(std::string_view aText, std::size_t aFrom) {
    Room(aText.size() - aFrom + platform::kRunCopySlack);
    const std::size_t end = platform::CopyMarkupAsciiRun(aText, aFrom, zAt);
    zAt += end - aFrom;
    return end;
  }
  std::size_t size() const { return static_cast<std::size_t>(zAt - zOut.data()); }
  // Back to an earlier size only.
  void resize(std::size_t aSize) { zAt = zOut.data() + aSize; }
  // The string then holds exactly what was written.
  void Finish() { zOut.resize(size()); }

  static constexpr std::size_t kNumberRoom = 24;

 private:
  // A string's new bytes are filled when it grows: within its room, a step at a time.
  [[gnu::noinline]] void Grow(std::size_t aSize) {
    const std::size_t used = size();
    const std::size_t need = used + aSize;
    zOut.resize(need <= zOut.capacity() ? std::min(zOut.capacity(), need + kGrowStep)
                                        : std::max(need, 2 * zOut.capacity()));
    Rebase(used);
  }
  static constexpr std::size_t kGrowStep = 4096;
  void Rebase(std::size_t aUsed) {
    zAt = zOut.data() + aUsed;
    zEnd = zOut.data() + zOut.size();
  }

  std::string& zOut;
  char* zAt = nullptr;
  char* zEnd = nullptr;
};

template <class Out>
void AppendNumber(Out& aOut, std::int64_t aValue) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, aValue).ptr;
  aOut.append(buffer, static_cast<std::size_t>(end - buffer));
}

void AppendNumber(AnswerSink& aOut, std::int64_t aValue) { aOut.Number(aValue); }

bool IsLeftOut(char c) {
  return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// The character that starts at aText[aAt] (not ASCII) as ISO-8859-1, or as a reference
// beyond it; "?" for a byte that starts no UTF-8 character. Gives where the next one starts.
template <class Out>
std::size_t AppendCharacter(Out& aOut, std::string_view aText, std::size_t aAt) {
  const auto [code, length] = platform::DecodeUtf8At(aText, aAt);
  if (length == 0) {
    aOut += '?';
    return aAt + 1;
  }
  if (code <= 0xFF) {
    aOut += static_cast<char>(code);
  } else if (code != 0xFFFE && code != 0xFFFF) {
    // XML 1.0 has no U+FFFE and U+FFFF, not even as references: they are left out.
    aOut += std::string_view("&#");
    AppendNumber(aOut, code);
    aOut += ';';
  }
  return aAt + length;
}

// The run of plain ASCII from aText[aFrom] as it is; gives its end.
std::size_t AppendPlainRun(std::string& aOut, std::string_view aText, std::size_t aFrom) {
  const std::size_t end = platform::MarkupAsciiRunEnd(aText, aFrom);
  aOut.append(aText.data() + aFrom, end - aFrom);
  return end;
}

[[gnu::always_inline]] inline std::size_t AppendPlainRun(AnswerSink& aOut, std::string_view aText,
                                                         std::size_t aFrom) {
  return aOut.PlainRun(aText, aFrom);
}

// Escapes aText from aFrom for markup and recodes it as ISO-8859-1 in one pass: ASCII runs
// are copied whole. Stops at the first control that XML 1.0 cannot carry (NUL among them)
// and gives where it is; aText.size() when there is none.
template <class Out>
std::size_t AppendCleanRun(Out& aOut, std::string_view aText, bool aAttribute,
                           std::size_t aFrom = 0) {
  std::size_t i = aFrom;
  while (true) {
    i = AppendPlainRun(aOut, aText, i);
    if (i == aText.size()) return i;
    const char c = aText[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      i = AppendCharacter(aOut, aText, i);
    } else if (IsLeftOut(c)) {
      return i;
    } else {
      aOut += platform::MarkupEscape(c, aAttribute);
      ++i;
    }
  }
}

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A text that may be blank or holds a control that XML 1.0 cannot carry: the controls are
// left out before its characters are read (so bytes they separated join up), and it ends at
// a NUL.
template <class Out>
[[gnu::noinline]] void AppendKeptMarkup(Out& aOut, std::string_view aText, bool aAttribute) {
  std::string kept;
  for (const char k : aText) {
    if (k == '\0') break;
    if (!IsLeftOut(k)) kept += k;
  }
  // A text of white space alone goes as references, as the XML utilities write it, so that a
  // reader does not take it for white space between tags.
  if (!aAttribute && XMLBlankText(kept)) {
    for (const char c : kept) {
      aOut += std::string_view("&#");
      AppendNumber(aOut, static_cast<unsigned char>(c));
      aOut += ';';
    }
    return;
  }
  AppendCleanRun(aOut, kept, aAttribute);
}

// A text as the document carries it. Almost every text cannot be blank and holds no control
// that XML 1.0 cannot carry, and most are plain ASCII: those take the first run's copy alone.
template <class Out>
[[gnu::always_inline]] inline void AppendMarkup(Out& aOut, std::string_view aText,
                                                bool aAttribute) {
  if (aAttribute || aText.empty() || !IsXmlBlank(aText.front())) {
    const std::size_t mark = aOut.size();
    const std::size_t end = AppendPlainRun(aOut, aText, 0);
    if (end == aText.size()) [[likely]]
      return;
    if (AppendCleanRun(aOut, aText, aAttribute, end) == aText.size()) return;
    aOut.resize(mark);
  }
  AppendKeptMarkup(aOut, aText, aAttribute);
}

// ` name="value"`, the value trimmed as attribute values are.
void AppendAttr(std::string& aOut, std::string_view aName, std::string_view aValue) {
  aOut += ' ';
  aOut += aName;
  aOut += "=\"";
  AppendMarkup(aOut, platform::TrimView(aValue), true);
  aOut += '"';
}

// A child element of a result: its start tag, end tag and empty form, each written whole.
struct Element {
  std::string_view Open;
  std::string_view Close;
  std::string_view Empty;
};
#define OV8_ELEMENT(name) \
  Element { "    <" name ">", "</" name ">\r\n", "    <" name "/>\r\n" }
constexpr Element kTitle = OV8_ELEMENT("title");
constexpr Element kUrl = OV8_ELEMENT("url");
constexpr Element kNotes = OV8_ELEMENT("notes");
constexpr Element kSubject = OV8_ELEMENT("TheSubject");
constexpr Element kMaterial = OV8_ELEMENT("TheGMD");
#undef OV8_ELEMENT

// The element holding aText; an empty text gives an empty element. Inlined, so that the tags
// are copied as pieces of known length.
template <class Out>
[[gnu::always_inline]] inline void AppendValue(Out& aOut, const Element& aElement,
                                               std::string_view aText) {
  if (aText.empty()) {
    aOut += aElement.Empty;
    return;
  }
  aOut += aElement.Open;
  AppendMarkup(aOut, aText, false);
  aOut += aElement.Close;
}

void AppendNumberValue(std::string& aOut, std::string_view aName, std::int64_t aValue) {
  aOut += "    <";
  aOut += aName;
  aOut += '>';
  AppendNumber(aOut, aValue);
  aOut += "</";
  aOut += aName;
  aOut += ">\r\n";
}

}  // namespace

TAnswerWriter::TAnswerWriter(const SearchSettings& aSettings) : zIDbase(aSettings.IDbase) {
  const std::string trimmedName = platform::Trim(aSettings.DispName);
  AppendAttr(zRootAttrs, "source", trimmedName);
  const std::string libID = std::to_string(-static_cast<std::int32_t>(aSettings.EnginePort));
  AppendAttr(zRecordMiddle, "LibID", libID);
  AppendAttr(zRecordMiddle, "LibMkr", trimmedName);
  AppendAttr(zRecordMiddle, "LocID", libID);
  AppendAttr(zRecordMiddle, "LocMkr", trimmedName);
  AppendAttr(zRecordMiddle, "Status", "6");
  zRecordMiddle += ">\r\n";
  AppendNumberValue(zRecordMiddle, "library", aSettings.LibVirtualID);
  AppendNumberValue(zRecordMiddle, "location", aSettings.LibVirtualID);
  AppendValue(zRecordMiddle, kMaterial, aSettings.DispName);
  zRecordMiddle += "    <ID>";
}

std::string TAnswerWriter::Body(std::span<const TWeblinkView> aRecords, std::int64_t aStamp) const {
  // Room for the whole document at once: a record's own tags and numbers take about 260
  // bytes besides its texts and the fixed part, and a few references may make a text longer.
  std::size_t estimate = 64 + zRootAttrs.size();
  for (const TWeblinkView& record : aRecords) {
    const std::size_t texts = record.title.size() + record.link.size() + record.description.size() +
                              record.subject.size();
    estimate += 260 + zRecordMiddle.size() + texts + texts / 8;
  }
  std::string text = platform::HttpBody::WithRoom(estimate);
  AnswerSink out(text, estimate);
  out += std::string_view("<root changed=\"");
  AppendNumber(out, aStamp);
  out += '"';
  out += zRootAttrs;
  out += std::string_view(" count=\"");
  AppendNumber(out, static_cast<std::int64_t>(aRecords.size()));
  out += '"';
  if (aRecords.empty()) {
    out += std::string_view("/>\r\n");
    out.Finish();
    return text;
  }
  out += std::string_view(">\r\n");
  constexpr std::size_t kNumber = AnswerSink::kNumberRoom;
  for (const TWeblinkView& record : aRecords) {
    // The sum is kept in 64 bits: an id near the top of its range must not wrap into a
    // negative catalogue number.
    char id[kNumber] = {};
    const auto idSize = static_cast<std::size_t>(
        std::to_chars(id, id + sizeof id, std::int64_t{zIDbase} + record.id).ptr - id);
    char number[kNumber];
    const auto numberSize = static_cast<std::size_t>(
        std::to_chars(number, number + sizeof number, record.id).ptr - number);
    // The pieces around the fixed middle each take one room check.
    out.Room(32 + 2 * kNumber);
    out.Put("  <result ID=\"");
    out.PutNumberText(id, idSize);
    out.Put("\" CC=\"");
    out.PutNumberText(id, idSize);
    out.Put("\"");
    out += zRecordMiddle;
    out.Room(48 + 2 * kNumber);
    out.PutNumberText(id, idSize);
    out.Put("</ID>\r\n    <dewey>ZTWL-");
    out.PutNumberText(number, numberSize);
    out.Put("</dewey>\r\n");
    AppendValue(out, kTitle, record.title);
    AppendValue(out, kUrl, record.link);
    AppendValue(out, kNotes, record.description);
    AppendValue(out, kSubject, record.subject);
    out += std::string_view("  </result>\r\n");
  }
  out += std::string_view("</root>\r\n");
  out.Finish();
  return text;
}

std::int64_t AnswerStamp(platform::Clock& aClock) {
  return XMLStampSeconds(LocalTimeUnixMs(aClock.LocalNow()));
}

std::string ResultDocumentBody(const std::vector<TWeblinkResult>& aRecords,
                               const SearchSettings& aSettings, std::int32_t aLibVirtualID,
                               platform::Clock& aClock) {
  const std::vector<TWeblinkView> views(aRecords.begin(), aRecords.end());
  SearchSettings settings = aSettings;
  settings.LibVirtualID = aLibVirtualID;
  return TAnswerWriter(settings).Body(views, AnswerStamp(aClock));
}

}  // namespace ov8
