/*
 * Adapts the process's shared server record (SharedSvrInfo) and its comms client (OVcomms) to the
 * EngineServerLink interface: each override forwards to one of the two, converting between int and
 * std::uint16_t or std::int32_t where the sides differ. DefaultEngineServerLink hands out one
 * instance for the whole process.
 */
#include "engine/ovDMztwlAPI.h"
#include "serverlink/ovComms.h"
#include "serverlink/ovSvrInfo.h"

namespace ov8 {

namespace {

// The process's shared server record and server client.
class SharedServerLink final : public EngineServerLink {
 public:
  void SetServerAddress(const std::string& aAddress) override {
    SharedSvrInfo().SetSVRip(aAddress);
  }
  std::string ServerAddress() override { return SharedSvrInfo().SVRip(); }
  // Read from the comms client, unlike ServerAddress, which reads the shared server record.
  std::string KnownServer() override { return OVcomms().KnownServer(); }
  void SetXMLport(int aPort) override {
    SharedSvrInfo().SetXMLport(static_cast<std::uint16_t>(aPort));
  }
  int XMLport() override { return SharedSvrInfo().XMLport(); }
  void SetSVRport(int aPort) override {
    SharedSvrInfo().SetSVRport(static_cast<std::uint16_t>(aPort));
  }
  bool CheckComms() override { return OVcomms().CheckComms(); }
  bool XMLexternal(int aType, const std::string& aName, int aPort) override {
    return OVcomms().XMLexternal(static_cast<std::uint16_t>(aType), aName,
                                 static_cast<std::uint16_t>(aPort));
  }
  std::string ServerAddressList() override { return SharedSvrInfo().SVRiplist(); }
  std::int32_t LibVirtualID() override {
    return static_cast<std::int32_t>(SharedSvrInfo().LibVirtualID());
  }
};

}  // namespace

EngineServerLink& DefaultEngineServerLink() {
  // A function-local static, so it is built on the first call, with thread-safe initialisation,
  // and every later call returns the same object, which keeps no state of its own.
  static SharedServerLink link;
  return link;
}

}  // namespace ov8
