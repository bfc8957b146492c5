#pragma once

// The search: the listener's handler for "search", the settings snapshot each request reads
// and the WebLinks search (ovSearch.cpp), the reading of the request's query
// (ovSearchQuery.cpp) and the writer of the answer's ISO-8859-1 bytes (ovSearchAnswer.cpp).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Utility/ocFailureLog.h"
#include "Utility/ocWebLinksAPI.h"
#include "platform/Clock.h"
#include "platform/Http.h"
#include "serverlink/ovVariables.h"

namespace ov8 {

class TAppLog;
struct TEngineContext;

// The answer's record ids: this plus the WebLinks record's id.
inline constexpr std::int32_t kIDbase = 6'000'000;
// The engine answers on the library server's XML port plus this.
inline constexpr int kEnginePortOffset = 6;

// The values a search takes. The housekeeping tick publishes them as one immutable snapshot.
struct SearchSettings {
  std::string DispName = "ZanteloAPI";  // setting "Name", untrimmed
  std::int32_t IDbase = kIDbase;
  std::uint16_t EnginePort = kDefaultXMLport + kEnginePortOffset;
  // The server record's virtual library identifier.
  std::int32_t LibVirtualID = 0;
  // The WebLinks API's key and base address ("APIkey", "APIurl"); no key: no search is made.
  std::string APIkey;
  std::string APIurl = TWebLinksAPI::kDefaultAPIurl;
  // With the setting "ServerOnly" (on unless turned off): only loopback and ServerPeers may
  // search; other documents are answered to everyone.
  bool ServerOnly = true;
  // The library server's addresses as the last check found them: with loopback, the peers
  // the listener keeps room for.
  std::vector<std::string> ServerPeers;
  // https: whether the WebLinks API's certificate is checked ("VerifyCertificate").
  bool VerifyPeer = true;

  bool operator==(const SearchSettings&) const = default;
};

// Whether a search from aPeer (an IP address as text) may be answered when searches are
// limited to the library server: aPeer is a loopback address or one of aServerAddresses.
bool PeerMaySearch(const std::string& aPeer, const std::vector<std::string>& aServerAddresses);

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// The parameters of a query ("a=1&b=x+y"): split at "&", "+" read as a blank, percent escapes
// decoded into bytes, and the bytes read in aCharset (ISO-8859-1 when empty or unknown) and
// returned as UTF-8. An escape that is not "%" and two hexadecimal digits stays as written.
// A part without "=" is a name with an empty value.
QueryParams ParseQueryParams(std::string_view aQuery, std::string_view aCharset);
// The value of the first parameter named aName, ignoring the case of A to Z; empty when none.
std::string QueryParam(const QueryParams& aParams, std::string_view aName);
// The same for a query as it comes: QueryParam(ParseQueryParams(aQuery, aCharset), aName),
// nullopt when no parameter has the name, without decoding the other parameters' values.
std::optional<std::string> FindQueryParam(std::string_view aQuery, std::string_view aCharset,
                                          std::string_view aName);

// The document path of a request target's path: percent escapes decoded (ISO-8859-1).
std::string DocumentPath(std::string_view aTargetPath);
// The document path as the handler compares it: every "/" turned into "\", then one leading
// "\" removed.
std::string NormaliseDocumentPath(std::string_view aDocumentPath);

// Decodes "&amp;", "&lt;", "&gt;", "&quot;" and "&#NNN;" in UTF-8 text. An "&" followed by a
// character other than "a", "l", "g", "q" or "#" raises EOV8Error "Invalid HTML encoded
// character (&x) at position N" (N counts UTF-16 units from 0). An "&" that starts none of
// the forms in full, or ends the text, stays as it is, and so does "&#" with a number that
// is no character.
std::string HTMLDecode(std::string_view aText);

// Writes the answer document straight as ISO-8859-1 bytes (CR LF line ends, characters
// beyond U+00FF as references "&#N;"): one "result" per record in order, then "source" and
// "count". The fixed parts that depend only on the settings (the trimmed display name, the
// record's attribute run, the library numbers, the material element) are made once, when
// the writer is.
class TAnswerWriter final {
 public:
  explicit TAnswerWriter(const SearchSettings& aSettings);

  // aStamp: the root's "changed" stamp (XMLStampSeconds of the local time).
  std::string Body(std::span<const TWeblinkView> aRecords, std::int64_t aStamp) const;

 private:
  std::int32_t zIDbase;
  std::string zRootAttrs;  // ` source="..."`
  // What lies between a record's CC value and its ID value, the same in every record: from
  // ` LibID=` to the start tag of "ID".
  std::string zRecordMiddle;
};

// The answer's "changed" stamp: aClock's current local time.
std::int64_t AnswerStamp(platform::Clock& aClock);

// The whole answer document for the settings, stamped with aClock's current local time.
std::string ResultDocumentBody(const std::vector<TWeblinkResult>& aRecords,
                               const SearchSettings& aSettings, std::int32_t aLibVirtualID,
                               platform::Clock& aClock);

// One published set of settings with its writer. Never changes once published.
struct TSearchSnapshot final : std::enable_shared_from_this<TSearchSnapshot> {
  TSearchSnapshot(SearchSettings aSettings, TWebLinksAPI& aWebLinks)
      : Settings(std::move(aSettings)),
        Writer(Settings),
        SearchStart(
            aWebLinks.PrepareSearch(Settings.APIurl, Settings.APIkey, Settings.VerifyPeer)) {}
  const SearchSettings Settings;
  const TAnswerWriter Writer;
  // The WebLinks address up to the term, read once; none without a key.
  const std::shared_ptr<const TSearchStart> SearchStart;
};

// The engine's searches. Requests read the current snapshot with one atomic load and hold no
// lock; Publish, from the housekeeping tick, replaces it. Every snapshot published stays
// until the unit goes (a new one is made only when a value changed), and a request keeps its
// own alive for as long as it runs.
class TSearchService final {
 public:
  // Searches through the context's WebLinks client, logs to its log and stamps the answers
  // with its Env's clock; the context outlives the unit.
  explicit TSearchService(TEngineContext& aContext);
  TSearchService(const TSearchService&) = delete;
  TSearchService& operator=(const TSearchService&) = delete;

  void Publish(const SearchSettings& aSettings);
  const TSearchSnapshot& Current() const { return *zCurrent.load(std::memory_order_acquire); }

  // The listener's handler: refuses what the listener answers by itself (methods other than
  // GET, HEAD and POST, overlong targets), then Handle.
  platform::HttpHandler ListenerHandler();
  // The listener's test of the peers it keeps room for: loopback and the library server's.
  std::function<bool(std::string_view aPeer)> PreferredPeerTest();
  // What the listener tells of a connection it refused: a line in the log, at most one every
  // ten seconds.
  std::function<void(std::string_view aPeer)> RefusalNote();
  // The request event. Answers through aResponder, later when the search waits for the
  // WebLinks API, which runs on the request's own I/O thread; never blocks. A search from a
  // peer that may not search is answered 403 and logged, at most a line a minute with the
  // number refused since.
  void Handle(const platform::HttpRequest& aRequest,
              std::shared_ptr<platform::HttpResponder> aResponder);

 private:
  TAppLog& zLog;
  TWebLinksAPI& zWebLinks;
  platform::Clock& zClock;
  std::mutex zPublishLock;                                    // Publish's own
  std::vector<std::shared_ptr<const TSearchSnapshot>> zKept;  // guarded by zPublishLock
  std::atomic<const TSearchSnapshot*> zCurrent{nullptr};
  TFailureLog zRefusals;
};

}  // namespace ov8
