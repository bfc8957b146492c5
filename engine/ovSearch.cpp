#include "engine/ovSearch.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <chrono>

#include "Utility/ocDateTime.h"
#include "Utility/ocFailureLog.h"
#include "Utility/ocLog.h"
#include "Utility/ocTextConv.h"
#include "Utility/ocXMLutils.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "platform/Env.h"

namespace ov8 {

namespace {

// Positions in the error message count UTF-16 units, as the decoded text is a string of
// those: a character beyond U+FFFF counts twice.
std::size_t Utf16Length(std::string_view aUtf8) {
  std::size_t units = 0;
  for (unsigned char c : aUtf8) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

// "&#NNN;" at aText[aAt]: the character and the length of the form; length 0 when it is not
// one or names no character.
std::pair<char32_t, std::size_t> NumericReference(std::string_view aText, std::size_t aAt) {
  std::size_t i = aAt + 2;
  char32_t code = 0;
  while (i < aText.size() && aText[i] >= '0' && aText[i] <= '9') {
    code = code * 10 + static_cast<char32_t>(aText[i] - '0');
    if (code > 0x10FFFF) return {0, 0};
    ++i;
  }
  if (i == aAt + 2 || i >= aText.size() || aText[i] != ';') return {0, 0};
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {code, i + 1 - aAt};
}

}  // namespace

QueryParams ParseQueryParams(std::string_view aQuery, std::string_view aCharset) {
  QueryParams params = platform::ParseQuery(aQuery);
  for (auto& [name, value] : params) {
    name = platform::DecodeToUtf8(name, aCharset);
    value = platform::DecodeToUtf8(value, aCharset);
  }
  return params;
}

std::string QueryParam(const QueryParams& aParams, std::string_view aName) {
  for (const auto& [name, value] : aParams) {
    if (SameText(name, aName)) return value;
  }
  return {};
}

std::optional<std::string> FindQueryParam(std::string_view aQuery, std::string_view aCharset,
                                          std::string_view aName) {
  // In UTF-8 or without a charset, a text of plain ASCII without escapes is its own decoded
  // form: the usual query ("Q=volcano") is read without decoding copies of it.
  const bool asciiIsItself = aCharset.empty() || platform::IsUtf8Charset(aCharset);
  const auto isItself = [asciiIsItself](std::string_view aText) {
    return asciiIsItself && aText.find_first_of("%+") == std::string_view::npos &&
           platform::AsciiRunEnd(aText, 0) == aText.size();
  };
  const auto decoded = [&](std::string_view aText) {
    if (isItself(aText)) return std::string(aText);
    return platform::DecodeToUtf8(platform::PercentDecode(aText, true), aCharset);
  };
  std::optional<std::string> found;
  platform::VisitQueryParts(aQuery, [&](std::string_view aPartName, std::string_view aValue) {
    if (!(isItself(aPartName) ? SameText(aPartName, aName) : SameText(decoded(aPartName), aName)))
      return true;
    found = decoded(aValue);
    return false;
  });
  return found;
}

std::string DocumentPath(std::string_view aTargetPath) {
  // Most paths hold neither escapes nor bytes beyond ASCII: they are their own document path.
  if (aTargetPath.find('%') == std::string_view::npos &&
      platform::AsciiRunEnd(aTargetPath, 0) == aTargetPath.size()) {
    return std::string(aTargetPath);
  }
  return platform::DecodeToUtf8(platform::PercentDecode(aTargetPath, false), "");
}

std::string NormaliseDocumentPath(std::string_view aDocumentPath) {
  std::string path(aDocumentPath);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  if (!path.empty() && path.front() == '\\') path.erase(0, 1);
  return path;
}

std::string HTMLDecode(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  std::size_t i = 0;
  while (i < aText.size()) {
    const std::size_t amp = aText.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(aText.substr(i));
      break;
    }
    out.append(aText.substr(i, amp - i));
    i = amp;
    if (amp + 1 >= aText.size()) {
      out += '&';
      ++i;
      continue;
    }
    const std::string_view rest = aText.substr(amp);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
    switch (aText[amp + 1]) {
      case 'a':
      case 'l':
      case 'g':
      case 'q': {
        bool found = false;
        for (const auto& [form, character] : kNamed) {
          if (rest.starts_with(form)) {
            out += character;
            i += form.size();
            found = true;
            break;
          }
        }
        if (!found) {
          out += '&';
          ++i;
        }
        break;
      }
      case '#': {
        const auto [code, length] = NumericReference(aText, amp);
        if (length == 0) {
          out += '&';
          ++i;
        } else {
          platform::AppendUtf8(out, code);
          i += length;
        }
        break;
      }
      default: {
        auto [code, length] = platform::DecodeUtf8At(aText, amp + 1);
        if (length == 0) length = 1;
        throw EOV8Error(fmt::format("Invalid HTML encoded character ({}) at position {}",
                                    rest.substr(0, 1 + length), Utf16Length(aText.substr(0, amp))));
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// The answer's writer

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
    if (aSize > static_cast<std::size_t>(zEnd - zAt)) [[unlikely]] Grow(aSize);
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
    if (end == aText.size()) [[likely]] return;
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
#define OV8_ELEMENT(name) Element{"    <" name ">", "</" name ">\r\n", "    <" name "/>\r\n"}
constexpr Element kTitle = OV8_ELEMENT("title");
constexpr Element kUrl = OV8_ELEMENT("url");
constexpr Element kNotes = OV8_ELEMENT("notes");
constexpr Element kSubject = OV8_ELEMENT("TheSubject");
constexpr Element kMaterial = OV8_ELEMENT("TheGMD");
#undef OV8_ELEMENT

// The element holding aText; an empty text gives an empty element. Inlined, so that the tags
// are copied as pieces of known length.
template <class Out>
[[gnu::always_inline]] inline void AppendValue(Out& aOut, const Element& aElement, std::string_view aText) {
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

TAnswerWriter::TAnswerWriter(const SearchSettings& aSettings)
    : zIDbase(aSettings.IDbase), zTrimmedName(platform::Trim(aSettings.DispName)) {
  AppendAttr(zRootAttrs, "source", zTrimmedName);
  const std::string libID = std::to_string(-static_cast<std::int32_t>(aSettings.EnginePort));
  AppendAttr(zRecordMiddle, "LibID", libID);
  AppendAttr(zRecordMiddle, "LibMkr", zTrimmedName);
  AppendAttr(zRecordMiddle, "LocID", libID);
  AppendAttr(zRecordMiddle, "LocMkr", zTrimmedName);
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
    const std::size_t texts = record.title.size() + record.link.size() +
                              record.description.size() + record.subject.size();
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

namespace {

// The "changed" stamp of the current local time.
std::int64_t StampNow(platform::Clock& aClock) {
  return XMLStampSeconds(LocalTimeUnixMs(aClock.LocalNow()));
}

}  // namespace

std::string ResultDocumentBody(const std::vector<TWeblinkResult>& aRecords,
                               const SearchSettings& aSettings, std::int32_t aLibVirtualID) {
  const std::vector<TWeblinkView> views(aRecords.begin(), aRecords.end());
  SearchSettings settings = aSettings;
  settings.LibVirtualID = aLibVirtualID;
  return TAnswerWriter(settings).Body(views, StampNow(platform::Env::Default().GetClock()));
}

// ---------------------------------------------------------------------------------------
// The request

namespace {

// Longer targets are refused before any work: no search term needs them.
constexpr std::size_t kMaxTargetBytes = 8 * 1024;

// NormaliseDocumentPath(aDocument) is "search" (any case), without making it.
bool IsSearchDocument(std::string_view aDocument) {
  if (!aDocument.empty() && (aDocument.front() == '/' || aDocument.front() == '\\')) {
    aDocument.remove_prefix(1);
  }
  return SameText(aDocument, "search");
}

bool IsServedMethod(const std::string& aMethod) {
  return aMethod == "GET" || aMethod == "HEAD" || aMethod == "POST";
}

platform::HttpAnswer PlainAnswer(int aStatus, std::string aBody) {
  platform::HttpAnswer answer;
  answer.Status = aStatus;
  answer.ContentType = "text/plain; charset=ISO-8859-1";
  answer.Body = std::move(aBody);
  return answer;
}

// The first parameter named aName of a request: the query's, then those of a form body.
std::string RequestParam(const platform::HttpRequest& aRequest, std::string_view aName) {
  const std::string contentType = aRequest.Header("Content-Type");
  const std::string charset = platform::HttpCharset(contentType);
  if (auto value = FindQueryParam(aRequest.Query, charset, aName)) return std::move(*value);
  const std::string_view type = std::string_view(contentType).substr(0, contentType.find(';'));
  if (aRequest.Method == "POST" && SameText(TrimView(type), "application/x-www-form-urlencoded")) {
    if (auto value = FindQueryParam(aRequest.Body, charset, aName)) return std::move(*value);
  }
  return {};
}

// A refusal the client hears of (a 503) but the administrator would not: logged at most one
// line every ten seconds, with the number refused since the last one, however many arrive
// at once.
class TRefusalLine final {
 public:
  constexpr TRefusalLine(std::string_view aWhy, std::string_view aCounted)
      : zWhy(aWhy), zCounted(aCounted) {}

  void Note(TAppLog& aLog) {
    ++zRefused;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    std::int64_t due = zNextLine.load();
    if (now < due || !zNextLine.compare_exchange_strong(due, now + 10'000)) return;
    try {
      aLog.Log(0, "   ERROR  : " + std::string(zWhy) + "; " +
                      std::to_string(zRefused.exchange(0)) + " " + std::string(zCounted));
    } catch (...) {
    }
  }

 private:
  const std::string_view zWhy;
  const std::string_view zCounted;
  std::atomic<std::int64_t> zNextLine{0};
  std::atomic<std::uint64_t> zRefused{0};
};

constinit TRefusalLine gNoDescriptorLine{"no descriptor left for the WebLinks connection",
                                         "search(es) answered 503"};
constinit TRefusalLine gTooManyConnectionsLine{
    "too many connections (the cap, or one address's share)", "connection(s) refused"};

// An IPv4 address as an IPv6 listener reports it ("::ffff:10.0.0.1") is that IPv4 address.
std::string_view PlainPeer(std::string_view aPeer) {
  constexpr std::string_view kMapped = "::ffff:";
  if (aPeer.size() > kMapped.size() && SameText(aPeer.substr(0, kMapped.size()), kMapped) &&
      aPeer.find('.') != std::string_view::npos) {
    aPeer.remove_prefix(kMapped.size());
  }
  return aPeer;
}

}  // namespace

bool PeerMaySearch(const std::string& aPeer, const std::vector<std::string>& aServerAddresses) {
  const std::string_view peer = PlainPeer(aPeer);
  if (peer.starts_with("127.") || peer == "::1") return true;
  for (const std::string& address : aServerAddresses) {
    if (!address.empty() && PlainPeer(address) == peer) return true;
  }
  return false;
}

TSearchService::TSearchService(TAppLog& aLog, TWebLinksAPI& aWebLinks, platform::Clock& aClock)
    : zLog(aLog), zWebLinks(aWebLinks), zClock(aClock), zRefusals(aLog, aClock) {
  Publish(SearchSettings{});
}

void TSearchService::Publish(const SearchSettings& aSettings) {
  std::lock_guard lock(zPublishLock);
  if (!zKept.empty() && zKept.back()->Settings == aSettings) return;
  zKept.push_back(std::make_shared<const TSearchSnapshot>(aSettings, zWebLinks));
  zCurrent.store(zKept.back().get(), std::memory_order_release);
}

platform::HttpHandler TSearchService::ListenerHandler() {
  return [this](const platform::HttpRequest& aRequest,
                std::shared_ptr<platform::HttpResponder> aResponder) {
    if (!IsServedMethod(aRequest.Method)) {
      platform::HttpAnswer answer = PlainAnswer(501, "Not Implemented");
      answer.Headers.emplace_back("Allow", "GET, HEAD, POST");
      aResponder->Send(std::move(answer));
      return;
    }
    if (aRequest.Target.size() > kMaxTargetBytes) {
      platform::HttpAnswer answer = PlainAnswer(414, "URI Too Long");
      answer.CloseConnection = true;
      aResponder->Send(std::move(answer));
      return;
    }
    Handle(aRequest, std::move(aResponder));
  };
}

std::function<void(std::string_view aPeer)> TSearchService::RefusalNote() {
  return [this](std::string_view) { gTooManyConnectionsLine.Note(zLog); };
}

std::function<bool(std::string_view aPeer)> TSearchService::PreferredPeerTest() {
  // The library server's own addresses, and the loopback address a server on this computer
  // uses; other loopback addresses count as other clients.
  return [this](std::string_view aPeer) {
    if (aPeer == "127.0.0.1" || aPeer == "::1") return true;
    for (const std::string& address : Current().Settings.ServerPeers) {
      if (address == aPeer) return true;
    }
    return false;
  };
}

void TSearchService::Handle(const platform::HttpRequest& aRequest,
                            std::shared_ptr<platform::HttpResponder> aResponder) {
  const std::string document = DocumentPath(aRequest.Path);
  // Closes once, on whichever thread the answer is made.
  std::shared_ptr<TTraceScope> trace;
  if (zLog.Tracing()) {
    trace = std::make_shared<TTraceScope>("GET: " + aRequest.PeerAddress + " : " + document, zLog);
  }
  // The request's own snapshot, kept for as long as it runs.
  std::shared_ptr<const TSearchSnapshot> snapshot = Current().shared_from_this();

  // Touches nothing of the unit, which may be gone by the time the answer is made; the clock
  // is the Env's, which outlives the listener.
  auto answer = [snapshot, trace, aResponder,
                 clock = &zClock](std::span<const TWeblinkView> aRecords) mutable {
    platform::HttpAnswer reply;
    try {
      reply.Body = snapshot->Writer.Body(aRecords, StampNow(*clock));
    } catch (const std::exception& e) {
      reply = PlainAnswer(500, e.what());
    }
    // The trace closes before the answer leaves, so that it is in the log by the time the
    // client has the answer.
    trace.reset();
    aResponder->Send(std::move(reply));
  };

  if (!IsSearchDocument(document)) {
    answer({});
    return;
  }
  // Only a search spends the key and the quota: the other documents stay open to everyone.
  const SearchSettings& settings = snapshot->Settings;
  if (settings.ServerOnly && !PeerMaySearch(aRequest.PeerAddress, settings.ServerPeers)) {
    zRefusals.Report("search refused", "search from " + aRequest.PeerAddress +
                                           " refused: not the library server (setting ServerOnly)");
    trace.reset();
    platform::HttpAnswer refused = PlainAnswer(403, "Forbidden");
    refused.CloseConnection = true;
    aResponder->Send(std::move(refused));
    return;
  }
  std::string term;
  try {
    term = LowerCaseASCII(HTMLDecode(RequestParam(aRequest, "Q")));
  } catch (const std::exception& e) {
    aResponder->Send(PlainAnswer(500, e.what()));
    return;
  }
  // No descriptor left for the upstream connection: the search was never asked, and an empty
  // document would tell the library server there is nothing to find.
  auto busy = [log = &zLog, trace, aResponder]() mutable {
    gNoDescriptorLine.Note(*log);
    trace.reset();
    platform::HttpAnswer refused = PlainAnswer(503, "Service Unavailable");
    refused.Headers.emplace_back("Retry-After", "1");
    aResponder->Send(std::move(refused));
  };
  // The search runs whole on the thread of the request's connection: its upstream answer
  // arrives where the answer is written.
  zWebLinks.SearchAsync(snapshot->SearchStart, settings.VerifyPeer, term,
                        std::move(answer), aRequest.Executor, std::move(busy));
}

}  // namespace ov8
