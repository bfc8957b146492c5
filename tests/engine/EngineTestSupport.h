#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ovDMztwlAPI.h"
#include "platform/Http.h"

namespace ov8::testing {

// The library-server link as a test sets it up; records what the tick asks of it.
class FakeServerLink final : public EngineServerLink {
 public:
  void SetServerAddress(const std::string& aAddress) override;
  std::string ServerAddress() override;
  // What SetKnownServer set; "127.0.0.1" before.
  std::string KnownServer() override;
  void SetKnownServer(const std::string& aAddress);
  void SetXMLport(int aPort) override;
  int XMLport() override;
  void SetSVRport(int aPort) override;
  bool CheckComms() override;
  bool XMLexternal(int aType, const std::string& aName, int aPort) override;
  std::int32_t LibVirtualID() override;
  // ServerList when set, else ServerAddress().
  std::string ServerAddressList() override;

  std::atomic<bool> Answers{true};
  std::atomic<bool> Accepts{true};
  std::atomic<std::int32_t> VirtualID{3};
  // The server's own address list; set before the tick that reads it.
  std::string ServerList;

  struct Registration {
    int Type = 0;
    std::string Name;
    int Port = 0;
  };
  std::vector<Registration> Registrations() const;
  int CheckCount() const;
  int SVRport() const;

 private:
  mutable std::mutex zLock;
  std::string zAddress;
  std::string zKnown = "127.0.0.1";
  int zXMLport = 0;
  int zSVRport = 0;
  int zChecks = 0;
  std::vector<Registration> zRegistrations;
};

// An in-process stand-in for the WebLinks API on loopback. By default it answers every
// search with the records set by the test; the switches change that.
class FakeWebLinks final {
 public:
  FakeWebLinks();
  ~FakeWebLinks();

  std::string Url() const;
  // The JSON body of every answer (default: {"results":[]}).
  void SetBody(std::string aBody, int aStatus = 200);
  // Holds every search until aCount of them are waiting, then answers them all.
  void HoldUntil(int aCount);
  // Answers after this long (0: at once).
  void SetDelay(std::chrono::milliseconds aDelay);
  // The "keywords" values received so far, decoded (UTF-8).
  std::vector<std::string> Keywords() const;
  int Requests() const;
  // Waits (bounded) until aCount searches have arrived.
  bool WaitForRequests(int aCount, std::chrono::milliseconds aTimeout);

 private:
  void xxHandle(const platform::HttpRequest& aRequest,
                std::shared_ptr<platform::HttpResponder> aResponder);

  mutable std::mutex zLock;
  std::condition_variable zArrived;
  std::string zBody = "{\"results\":[]}";
  int zStatus = 200;
  int zHoldCount = 0;
  std::chrono::milliseconds zDelay{0};
  std::vector<std::shared_ptr<platform::HttpResponder>> zHeld;
  std::vector<std::string> zKeywords;
  std::vector<std::thread> zLate;
  std::unique_ptr<platform::HttpServer> zServer;
};

// One JSON record of the WebLinks answer.
std::string WebLinksRecordJson(int aId, const std::string& aTitle,
                               const std::string& aSubject = "Volcanoes");

// A port on loopback that nothing listens on at the moment.
std::uint16_t FreeLoopbackPort();

// Sends raw bytes to 127.0.0.1:aPort over one connection and returns all that comes back
// until the server closes it or aWait passes. aCloseAtOnce: close the connection right after
// sending, without reading.
std::string RawExchange(std::uint16_t aPort, const std::string& aBytes,
                        std::chrono::milliseconds aWait = std::chrono::seconds(5),
                        bool aCloseAtOnce = false);

}  // namespace ov8::testing
