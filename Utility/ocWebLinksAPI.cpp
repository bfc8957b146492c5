#include "Utility/ocWebLinksAPI.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <utility>

#include "Utility/ocFailureLog.h"
#include "Utility/ocTextConv.h"
#include "Utility/ocWebLinksAnswer.h"
#include "platform/Text.h"

namespace ov8 {

namespace {

bool IsJsonType(std::string_view aContentType) {
  const std::string_view type = TrimView(aContentType.substr(0, aContentType.find(';')));
  constexpr std::string_view kSuffix = "+json";
  return SameText(type, "application/json") ||
         (type.size() >= kSuffix.size() &&
          SameText(type.substr(type.size() - kSuffix.size()), kSuffix));
}

platform::HttpClientOptions DefaultClientOptions() {
  platform::HttpClientOptions options;
  options.ConnectTimeout = std::chrono::seconds(5);
  options.ReadTimeout = std::chrono::seconds(10);
  // A WebLinks answer of 10 records is about 3 KB: 1 MiB holds hundreds of records, and
  // the answers in flight at once share 32 MiB, so that hundreds of searches whose answers
  // never end cannot take the memory with them.
  options.MaxBodyBytes = 1024 * 1024;
  static const auto budget = std::make_shared<platform::HttpByteBudget>(32 * 1024 * 1024);
  options.Budget = budget;
  options.Threads = 2;
  // The engine may have hundreds of searches out at once; connections closed after each of
  // them would cost a new connection per search.
  options.MaxIdlePerHost = 256;
  return options;
}

}  // namespace

TWebLinksAPI::TWebLinksAPI(platform::Http& aHttp) : TWebLinksAPI(aHttp, DefaultClientOptions()) {}

TWebLinksAPI::TWebLinksAPI(platform::Http& aHttp, const platform::HttpClientOptions& aOptions)
    : zHttp(aHttp),
      zOptions(aOptions),
      zVerify(aOptions.VerifyPeer),
      zClient(aHttp.NewClient(aOptions)) {}

bool TWebLinksAPI::VerifyPeer() const {
  std::lock_guard lock(zLock);
  return zVerify;
}

void TWebLinksAPI::SetVerifyPeer(bool aVerify) {
  std::lock_guard lock(zLock);
  zVerify = aVerify;
}

TWebLinksAPI::~TWebLinksAPI() = default;

std::string TWebLinksAPI::APIkey() const {
  std::lock_guard lock(zLock);
  return zAPIkey;
}

void TWebLinksAPI::SetAPIkey(const std::string& aKey) {
  std::lock_guard lock(zLock);
  zAPIkey = aKey;
}

std::string TWebLinksAPI::APIurl() const {
  std::lock_guard lock(zLock);
  return zAPIurl;
}

void TWebLinksAPI::SetAPIurl(const std::string& aUrl) {
  std::lock_guard lock(zLock);
  zAPIurl = aUrl;
}

std::string TWebLinksAPI::xxSearchURLStart(const std::string& aBaseUrl, const std::string& aKey) {
  std::string_view base(aBaseUrl);
  while (base.ends_with('/')) base.remove_suffix(1);
  // Both values are escaped so that a blank, "&", "#", "%" or a non-ASCII letter reaches
  // the API as part of the value.
  return std::string(base) + "/login/api/search?apikey=" + platform::PercentEncode(aKey) +
         "&keywords=";
}

std::string TWebLinksAPI::xxSearchURL(const std::string& aBaseUrl, const std::string& aKey,
                                      const std::string& aTerm) {
  return xxSearchURLStart(aBaseUrl, aKey) + platform::PercentEncode(aTerm);
}

platform::HttpClient& TWebLinksAPI::xxClientFor(bool aVerify) {
  if (aVerify == zOptions.VerifyPeer) return *zClient;
  std::call_once(zOtherMade, [this, aVerify] {
    platform::HttpClientOptions other = zOptions;
    other.VerifyPeer = aVerify;
    zOther = zHttp.NewClient(other);
  });
  return *zOther;
}

std::tuple<std::string, std::string, bool> TWebLinksAPI::xxCurrent() const {
  // One consistent key, address and check per search, whatever other threads assign
  // meanwhile.
  std::lock_guard lock(zLock);
  return {zAPIkey, zAPIurl, zVerify};
}

std::optional<std::pair<std::string, platform::HttpClient*>> TWebLinksAPI::xxRequest(
    const std::string& aTerm) {
  const auto [key, base, verify] = xxCurrent();
  if (key.empty()) return std::nullopt;
  return std::make_pair(xxSearchURL(base, key, aTerm), &xxClientFor(verify));
}

void TWebLinksAPI::xxReport(const TSearchFailure& aWhy) {
  if (!aWhy.Kind.empty())
    FailureLog().Report("WebLinks " + aWhy.Kind, "WebLinks search: " + aWhy.Text);
}

void TWebLinksAPI::Search(const std::string& aTerm, std::vector<TWeblinkResult>& Results,
                          std::string* aWhy) {
  Results.clear();
  Results.shrink_to_fit();
  const auto request = xxRequest(aTerm);
  if (!request) {
    if (aWhy != nullptr) *aWhy = "no API key is given";
    return;
  }
  TSearchFailure why;
  Results = xxReadAnswer(request->second->Get(request->first), &why);
  xxReport(why);
  if (aWhy != nullptr) *aWhy = why.Text;
}

void TWebLinksAPI::SearchAsync(const std::string& aTerm, TSearchDone aDone,
                               platform::HttpExecutor aOn, TSearchBusy aBusy) {
  const auto [key, base, verify] = xxCurrent();
  SearchAsync(
      PrepareSearch(base, key, verify), verify, aTerm,
      [done = std::move(aDone)](std::span<const TWeblinkView> aViews) {
        done(WeblinkCopies(aViews));
      },
      std::move(aOn), std::move(aBusy));
}

std::shared_ptr<const TSearchStart> TWebLinksAPI::PrepareSearch(const std::string& aBaseUrl,
                                                                const std::string& aKey, bool) {
  if (aKey.empty()) return nullptr;
  return std::make_shared<const TSearchStart>(TSearchStart{xxSearchURLStart(aBaseUrl, aKey)});
}

void TWebLinksAPI::SearchAsync(const std::shared_ptr<const TSearchStart>& aStart, bool aVerifyPeer,
                               const std::string& aTerm, TSearchViewsDone aDone,
                               platform::HttpExecutor aOn, TSearchBusy aBusy) {
  if (!aStart) {
    aDone({});
    return;
  }
  xxClientFor(aVerifyPeer)
      .GetAsync(
          aStart->UrlStart + platform::PercentEncode(aTerm),
          [done = std::move(aDone), busy = std::move(aBusy)](platform::HttpResponse aResponse) {
            if (busy && aResponse.NoDescriptor) {
              busy();
            } else {
              TSearchFailure why;
              xxReadAnswerViews(aResponse, &why, [&](std::span<const TWeblinkView> aViews) {
                xxReport(why);
                done(aViews);
              });
            }
          },
          std::move(aOn));
}

bool TWebLinksAPI::xxAnswerText(const platform::HttpResponse& aResponse, TSearchFailure& aWhy,
                                TAnswerText& aText) {
  if (!aResponse.Ok) {
    aWhy = {aResponse.Error, "the API was not reached: " + aResponse.Error};
    return false;
  }
  // Error statuses, 3xx included, count as an empty body.
  if (!aResponse.IsSuccess()) {
    const std::string status = fmt::format("HTTP {} {}", aResponse.Status, aResponse.Reason);
    aWhy = {status, aResponse.Status == 401 || aResponse.Status == 403
                        ? "the API refused the API key (" + status + ")"
                        : "the API answered " + status};
    return false;
  }
  // JSON is UTF-8 unless the answer says otherwise; other undeclared types are read one
  // character per byte.
  aText.DefaultCharset = IsJsonType(aResponse.ContentType) ? "utf-8" : "iso-8859-1";
  std::string_view charset = platform::HttpCharsetView(aResponse.ContentType);
  if (charset.empty()) charset = aText.DefaultCharset;
  // Answers are usually UTF-8 as sent: those are read where they lie, without a decoded copy.
  aText.Utf8 = platform::IsUtf8Charset(charset);
  if (aText.Utf8) {
    aText.Body = TrimView(aResponse.Body);
  } else {
    aText.Redecode(aResponse);
  }
  if (!aText.Body.empty()) return true;
  aWhy = {"empty", "the API's answer is empty"};
  return false;
}

void TWebLinksAPI::TAnswerText::Redecode(const platform::HttpResponse& aResponse) {
  Decoded = aResponse.Text(DefaultCharset);
  Body = TrimView(Decoded);
}

}  // namespace ov8
