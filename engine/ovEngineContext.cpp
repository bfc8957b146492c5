#include "engine/ovEngineContext.h"

#include <algorithm>

#include "serverlink/ovComms.h"
#include "serverlink/ovSvrInfo.h"

namespace ov8 {

void TOVcommsLink::SetServerAddress(const std::string& aAddress) {
  zComms.SvrInfo().SetSVRip(aAddress);
}
std::string TOVcommsLink::ServerAddress() { return zComms.SvrInfo().SVRip(); }
std::string TOVcommsLink::KnownServer() { return zComms.KnownServer(); }
void TOVcommsLink::SetXMLport(int aPort) {
  zComms.SvrInfo().SetXMLport(static_cast<std::uint16_t>(aPort));
}
int TOVcommsLink::XMLport() { return zComms.SvrInfo().XMLport(); }
void TOVcommsLink::SetSVRport(int aPort) {
  zComms.SvrInfo().SetSVRport(static_cast<std::uint16_t>(aPort));
}
bool TOVcommsLink::CheckComms() { return zComms.CheckComms(); }
bool TOVcommsLink::XMLexternal(int aType, const std::string& aName, int aPort) {
  return zComms.XMLexternal(static_cast<std::uint16_t>(aType), aName,
                            static_cast<std::uint16_t>(aPort));
}
std::string TOVcommsLink::ServerAddressList() { return zComms.SvrInfo().SVRiplist(); }
std::int32_t TOVcommsLink::LibVirtualID() {
  return static_cast<std::int32_t>(zComms.SvrInfo().LibVirtualID());
}

std::size_t EngineConnectionCap(std::size_t aDescriptorLimit) {
  constexpr std::size_t kReserve = 64;
  constexpr std::size_t kFloor = 16;
  // Beyond this the upstream's own limits, not ours, decide; and memory stays bounded.
  constexpr std::size_t kCeiling = 32'768;
  if (aDescriptorLimit == 0) return kCeiling;
  if (aDescriptorLimit <= kReserve + 2 * kFloor) return kFloor;
  return std::min(kCeiling, (aDescriptorLimit - kReserve) / 2);
}

platform::HttpServerOptions EngineServerOptions(std::size_t aDescriptorLimit) {
  platform::HttpServerOptions options;
  // A search runs whole on its connection's thread: the WebLinks exchange it starts runs
  // there too, and so does the document. One thread serves hundreds of waiting searches, as
  // none of them holds it; a second lets searches go on while the first is held up by the
  // scheduler, which on a busy two-core machine is what the slowest answers wait for.
  options.Threads = 2;
  // The second takes connections only once the first holds 64: a thread with a few
  // connections sleeps and is woken for nearly every request, so connections spread thin
  // over two threads cost more processor time a search. With 64 a thread is seldom idle.
  options.ThreadFill = 64;
  options.MaxHeaderBytes = 16 * 1024;
  options.MaxBodyBytes = 64 * 1024;
  options.MaxConnections = EngineConnectionCap(aDescriptorLimit);
  // Clients that open connections and send nothing, or a byte at a time, cannot keep the
  // library server out: each other address holds at most 64, a header must arrive within
  // 10 s, and a quarter of the connections (at most 128) are kept for the server (127.0.0.1,
  // ::1 and its listed addresses).
  options.MaxConnectionsPerAddress = 64;
  options.ReservedConnections = std::min<std::size_t>(128, options.MaxConnections / 4);
  options.HeaderTimeout = std::chrono::seconds(10);
  options.RequestTimeout = std::chrono::seconds(15);
  options.WriteTimeout = std::chrono::seconds(15);
  // A stop ends the engine within a second: answers still being made get half of it.
  options.StopGrace = std::chrono::milliseconds(500);
  return options;
}

}  // namespace ov8
