#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Http.h"

namespace ov8::platform {

// Clients that answer from a table instead of the network, and record what was asked.
// Listeners are real loopback listeners (the Linux backend's), so a test can still serve.
// All methods are safe from several threads.
//
// An answer is chosen by the exact address first, then by the address's "host:port" (a
// handler before a canned answer), then the default: so a test that sets only host answers
// sees every other host fail as a refused connection would, and can check which hosts were
// asked (Hosts).
class FakeHttp final : public Http {
 public:
  using Handler = std::function<HttpResponse(const std::string& aUrl)>;

  // Every GET of exactly aUrl gets aResponse from now on.
  void SetResponse(const std::string& aUrl, HttpResponse aResponse);
  // Every GET to aHostPort ("127.0.0.2:16001") gets aResponse.
  void SetHostResponse(const std::string& aHostPort, HttpResponse aResponse);
  // SetHostResponse with a 200 answer carrying aBody.
  void SetHostBody(const std::string& aHostPort, const std::string& aBody);
  // Every GET to aHostPort is answered by aHandler (called without the fake's lock).
  void SetHostHandler(const std::string& aHostPort, Handler aHandler);
  // The answer to addresses without an entry; by default a transport failure.
  void SetDefaultResponse(HttpResponse aResponse);

  // The addresses asked for so far, in order.
  std::vector<std::string> Requests() const;
  // The host of each address asked for, in order (empty for an address that is not http).
  std::vector<std::string> Hosts() const;
  // The options of every client made, in order.
  std::vector<HttpClientOptions> ClientOptions() const;
  // Forgets the addresses and hosts asked for so far.
  void ClearRequests();

  std::unique_ptr<HttpClient> NewClient(const HttpClientOptions& aOptions) override;
  std::unique_ptr<HttpServer> Listen(const HttpServerOptions& aOptions,
                                     HttpHandler aHandler) override;

  // For the fake clients: records the request and returns its answer.
  HttpResponse Answer(const std::string& aUrl);

 private:
  mutable std::mutex zLock;
  std::map<std::string, HttpResponse> zResponses;
  std::map<std::string, HttpResponse> zHostResponses;
  std::map<std::string, Handler> zHostHandlers;
  HttpResponse zDefault;
  std::vector<std::string> zRequests;
  std::vector<std::string> zHosts;
  std::vector<HttpClientOptions> zOptions;
};

}  // namespace ov8::platform
