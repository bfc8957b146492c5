/*
 * Fake clients route every GET through FakeHttp::Answer, which records the address and its host,
 * then answers from the exact-address table, a host:port handler, a host:port canned response or
 * the default, in that order. All tables share one mutex; handlers run outside it. Listening is
 * passed to a real backend.
 */
#include "platform/testing/FakeHttp.h"

namespace ov8::platform {

namespace {

// Answers at once; GetAsync completes on the calling thread before it returns.
class FakeHttpClient final : public HttpClient {
 public:
  explicit FakeHttpClient(FakeHttp& aHttp) : zHttp(aHttp) {}
  HttpResponse Get(const std::string& aUrl) override { return zHttp.Answer(aUrl); }
  // The executor is ignored and aDone runs before GetAsync returns, on the caller's thread.
  void GetAsync(const std::string& aUrl, Completion aDone, HttpExecutor) override {
    aDone(zHttp.Answer(aUrl));
  }

 private:
  FakeHttp& zHttp;
};

}  // namespace

void FakeHttp::SetResponse(const std::string& aUrl, HttpResponse aResponse) {
  std::lock_guard lock(zLock);
  zResponses[aUrl] = std::move(aResponse);
}

void FakeHttp::SetHostResponse(const std::string& aHostPort, HttpResponse aResponse) {
  std::lock_guard lock(zLock);
  zHostResponses[aHostPort] = std::move(aResponse);
}

void FakeHttp::SetHostBody(const std::string& aHostPort, const std::string& aBody) {
  HttpResponse response;
  response.Ok = true;
  response.Status = 200;
  response.Reason = "OK";
  response.ContentType = "text/xml";
  response.Body = aBody;
  SetHostResponse(aHostPort, std::move(response));
}

void FakeHttp::SetHostHandler(const std::string& aHostPort, Handler aHandler) {
  std::lock_guard lock(zLock);
  zHostHandlers[aHostPort] = std::move(aHandler);
}

void FakeHttp::SetDefaultResponse(HttpResponse aResponse) {
  std::lock_guard lock(zLock);
  zDefault = std::move(aResponse);
}

std::vector<std::string> FakeHttp::Requests() const {
  std::lock_guard lock(zLock);
  return zRequests;
}

std::vector<std::string> FakeHttp::Hosts() const {
  std::lock_guard lock(zLock);
  return zHosts;
}

std::vector<HttpClientOptions> FakeHttp::ClientOptions() const {
  std::lock_guard lock(zLock);
  return zOptions;
}

HttpResponse FakeHttp::Answer(const std::string& aUrl) {
  HttpUrl url;
  const bool parsed = ParseHttpUrl(aUrl, url);
  // Built even when parsing fails but consulted only when it succeeded, so an unparsable address
  // can match only its exact entry or the default.
  const std::string hostPort = url.Host + ":" + std::to_string(url.Port);
  Handler handler;
  {
    std::lock_guard lock(zLock);
    zRequests.push_back(aUrl);
    zHosts.push_back(url.Host);
    if (auto it = zResponses.find(aUrl); it != zResponses.end()) return it->second;
    if (parsed) {
      if (auto it = zHostHandlers.find(hostPort); it != zHostHandlers.end()) {
        // Copied so it can run after the lock is released, letting a handler call back into the
        // fake, such as SetResponse, without deadlocking.
        handler = it->second;
      } else if (auto found = zHostResponses.find(hostPort); found != zHostResponses.end()) {
        return found->second;
      }
    }
    if (!handler) {
      // A copy, so filling in the error text never changes the stored default.
      HttpResponse response = zDefault;
      if (!response.Ok && response.Error.empty()) response.Error = "no fake answer for " + aUrl;
      return response;
    }
  }
  return handler(aUrl);
}

std::unique_ptr<HttpClient> FakeHttp::NewClient(const HttpClientOptions& aOptions) {
  std::lock_guard lock(zLock);
  zOptions.push_back(aOptions);
  // The client keeps a reference to this fake, which must outlive it.
  return std::make_unique<FakeHttpClient>(*this);
}

std::unique_ptr<HttpServer> FakeHttp::Listen(const HttpServerOptions& aOptions,
                                             HttpHandler aHandler) {
  return AsioHttpBackend().Listen(aOptions, std::move(aHandler));
}

void FakeHttp::ClearRequests() {
  std::lock_guard<std::mutex> lock(zLock);
  zRequests.clear();
  zHosts.clear();
}

}  // namespace ov8::platform
