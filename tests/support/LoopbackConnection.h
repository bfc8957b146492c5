#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace ov8::testing {

// A TCP connection to 127.0.0.1:aPort from the loopback address aFrom (all of 127.0.0.0/8 is
// loopback), so that one test can play several peers of a listener. Open until the object
// goes.
class LoopbackConnection {
 public:
  LoopbackConnection(const char* aFrom, std::uint16_t aPort);
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool Connected() const { return zConnected; }
  void Send(const std::string& aBytes);
  // All that arrives until the peer closes, or until aQuiet passes without a byte.
  std::string ReadAll(std::chrono::milliseconds aQuiet = std::chrono::minutes(1));

 private:
  struct Socket;
  std::unique_ptr<Socket> zSocket;
  bool zConnected = false;
};

}  // namespace ov8::testing
