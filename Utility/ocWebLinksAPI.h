#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/Http.h"

namespace ov8 {

// One web site found by the WebLinks search API. Texts are UTF-8.
struct TWeblinkResult {
  std::string subject;
  std::string category;
  std::string title;
  std::string description;
  std::string link;
  std::int32_t id = 0;

  bool operator==(const TWeblinkResult&) const = default;
};

// One record as an answer is read: views into the reader's own buffers, valid only while the
// call that hands them over runs.
struct TWeblinkView {
  std::string_view subject;
  std::string_view category;
  std::string_view title;
  std::string_view description;
  std::string_view link;
  std::int32_t id = 0;

  TWeblinkView() = default;
  explicit TWeblinkView(const TWeblinkResult& aRecord)
      : subject(aRecord.subject),
        category(aRecord.category),
        title(aRecord.title),
        description(aRecord.description),
        link(aRecord.link),
        id(aRecord.id) {}
};

// The client of the WebLinks search API. Search never raises: every failure (no key, no
// connection, time-out, error status, a body that is not the expected JSON) ends in an
// empty list, and a malformed element is skipped.
//
// Thread safety: every method may be called from any number of threads at once. Each search
// reads the key and the address once, at its start; an assignment made meanwhile takes
// effect from the next search. Connections to the API host are kept open between searches
// where the host allows it.
// A search address's start for one base address and key: all but the escaped term.
struct TSearchStart {
  std::string UrlStart;
};

class TWebLinksAPI final {
 public:
  static constexpr const char* kDefaultAPIurl = "http://api.zantelo.com";
  using TSearchDone = std::function<void(std::vector<TWeblinkResult> aResults)>;
  using TSearchBusy = std::function<void()>;
  using TSearchViewsDone = std::function<void(std::span<const TWeblinkView> aResults)>;

  // Its clients come from aHttp, which must outlive it; without options, with those for the
  // WebLinks service.
  explicit TWebLinksAPI(platform::Http& aHttp);
  TWebLinksAPI(platform::Http& aHttp, const platform::HttpClientOptions& aOptions);
  ~TWebLinksAPI();
  TWebLinksAPI(const TWebLinksAPI&) = delete;
  TWebLinksAPI& operator=(const TWebLinksAPI&) = delete;

  std::string APIkey() const;
  void SetAPIkey(const std::string& aKey);
  // The API's base address, "http://host[:port]" (https works too); default kDefaultAPIurl.
  std::string APIurl() const;
  void SetAPIurl(const std::string& aUrl);
  // https: whether the API's certificate is checked against the system's trust store (on
  // unless the options given at construction said otherwise). Takes effect from the next
  // search.
  bool VerifyPeer() const;
  void SetVerifyPeer(bool aVerify);

  // Empties Results, then fills it with the records of the answer in their order.
  // Blocks for at most the connect and read time-outs. When the search failed (and the list
  // is empty for that reason, not because nothing was found), aWhy, when given, says why,
  // e.g. "the API refused the API key (HTTP 401 Unauthorized)"; else it is emptied.
  // Failures are also logged through FailureLog(), each kind at most once a minute.
  void Search(const std::string& aTerm, std::vector<TWeblinkResult>& Results,
              std::string* aWhy = nullptr);

  // The same search without holding the calling thread: aDone gets the same list that
  // Search would have produced. The exchange and aDone run once on aOn's I/O thread when one
  // is given, else on one of the HTTP client's own (see HttpClient::GetAsync), or at once on
  // the calling thread when no request is made (empty key). aDone must not block.
  // aBusy, when given, runs instead of aDone when no descriptor was left for the connection:
  // then the search was never asked, and an empty list would tell the caller a false "none".
  void SearchAsync(const std::string& aTerm, TSearchDone aDone, platform::HttpExecutor aOn = {},
                   TSearchBusy aBusy = {});
  // The address's start for this base address and key (xxSearchURLStart), made once for a
  // caller that keeps its own (the engine's settings snapshot); nullptr when there is no key.
  std::shared_ptr<const TSearchStart> PrepareSearch(const std::string& aBaseUrl,
                                                    const std::string& aKey, bool aVerifyPeer);
  // The same search with that start (none: no key) and certificate check: neither this
  // object's values nor its lock are used. aDone gets the records as views, without a copy of
  // their texts.
  void SearchAsync(const std::shared_ptr<const TSearchStart>& aStart, bool aVerifyPeer,
                   const std::string& aTerm, TSearchViewsDone aDone, platform::HttpExecutor aOn,
                   TSearchBusy aBusy);

  // The address Search sends for this key and term.
  static std::string xxSearchURL(const std::string& aBaseUrl, const std::string& aKey,
                                 const std::string& aTerm);
  // That address up to the escaped term, which is all that changes from search to search.
  static std::string xxSearchURLStart(const std::string& aBaseUrl, const std::string& aKey);
  // Why a search failed: the kind (what tells failures apart) and the text; both empty when
  // it did not.
  struct TSearchFailure {
    std::string Kind;
    std::string Text;
  };
  // The records of one answer; empty for a failed or unusable one, which aWhy then names.
  static std::vector<TWeblinkResult> xxReadAnswer(const platform::HttpResponse& aResponse,
                                                  TSearchFailure* aWhy = nullptr);
  // An answer's JSON text as found before any parse: trimmed, where it lies in the response
  // when it is UTF-8, else decoded into Decoded. Body views one of them: both stay in place.
  struct TAnswerText {
    std::string_view Body;
    std::string Decoded;
    bool Utf8 = false;
    std::string DefaultCharset;
    // The body read again with its faults replaced, as the decoded text has them: for UTF-8
    // that the parser finds invalid.
    void Redecode(const platform::HttpResponse& aResponse);
  };
  // Fills aText; false when the answer holds no text to parse (not reached, an error status,
  // empty), with aWhy saying why.
  static bool xxAnswerText(const platform::HttpResponse& aResponse, TSearchFailure& aWhy,
                           TAnswerText& aText);
  static constexpr const char* kUnreadable =
      "the API's answer is not readable (not the expected JSON)";
  // The same records as views, handed to aUse (always called, with none for a failed answer).
  static void xxReadAnswerViews(const platform::HttpResponse& aResponse, TSearchFailure* aWhy,
                                const std::function<void(std::span<const TWeblinkView>)>& aUse);

 private:
  static void xxReport(const TSearchFailure& aWhy);
  // The address for this term with the current key, and the client to send it with;
  // nullopt when the key is empty.
  std::optional<std::pair<std::string, platform::HttpClient*>> xxRequest(const std::string& aTerm);
  // The key, base address and certificate check, read together.
  std::tuple<std::string, std::string, bool> xxCurrent() const;
  // The client that checks certificates as aVerify says.
  platform::HttpClient& xxClientFor(bool aVerify);

  mutable std::mutex zLock;  // guards zAPIkey, zAPIurl and zVerify
  std::string zAPIkey;
  std::string zAPIurl = kDefaultAPIurl;
  platform::Http& zHttp;
  const platform::HttpClientOptions zOptions;
  bool zVerify;
  std::unique_ptr<platform::HttpClient> zClient;
  // The client with the other certificate check, made when first needed; kept as long as
  // this object, since searches may still run on it.
  std::once_flag zOtherMade;
  std::unique_ptr<platform::HttpClient> zOther;
};

// The process-wide client shared by the engine's request handler, its housekeeping cycle
// and the manager, on the process's Env. Created on first use.
TWebLinksAPI& WebLinksAPI();

// The "id" rule: decimal with optional leading blanks and sign, or hexadecimal after "$" or
// "0x"; anything else, or a value outside 32 bits, is 0.
std::int32_t WebLinksIdFromText(std::string_view aText);

}  // namespace ov8
