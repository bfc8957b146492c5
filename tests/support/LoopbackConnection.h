#pragma once

#include <cstdint>
#include <string>

namespace ov8::testing {

// A TCP connection to 127.0.0.1:aPort from the loopback address aFrom (all of 127.0.0.0/8 is
// loopback), so that one test can play several peers of a listener. Open until the object
// goes; a read waits at most a minute for the next bytes.
class LoopbackConnection {
 public:
  LoopbackConnection(const char* aFrom, std::uint16_t aPort);
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool Connected() const { return zConnected; }
  void Send(const std::string& aBytes);
  // All that arrives until the peer closes (or a minute passes without a byte).
  std::string ReadAll();

 private:
  int zFd;
  bool zConnected = false;
};

}  // namespace ov8::testing
