// What the HTTP interface's plain values do: an address read into its parts, a request's
// header looked up, an answer's body as text. No connection is involved.
#include "platform/Http.h"

#include <charconv>
#include <iterator>
#include <vector>

#include "platform/HttpRooms.h"
#include "platform/PerThread.h"
#include "platform/Text.h"

namespace ov8::platform {

namespace {

// Set once the thread's rooms are destroyed: a body destroyed later on that thread frees its
// bytes. Trivially destructible, so it stays readable to the thread's last destructors.
constinit thread_local bool tRoomsGone = false;

// The rooms of the bodies a thread destroyed, for the next bodies it makes: a thread holds
// many answers at once (those written to slow readers), and a room got anew for each costs
// its allocation and comes cold. Rare large rooms go back to the allocator, and what is kept
// is bounded in count and in bytes.
struct KeptRooms {
  std::vector<std::string> Rooms;
  std::size_t Bytes = 0;  // their capacities together
  ~KeptRooms() { tRoomsGone = true; }
};
constexpr std::size_t kKeptRooms = 128;
constexpr std::size_t kLargestKeptRoom = 1024 * 1024;
constexpr std::size_t kKeptBytes = 4 * 1024 * 1024;
// Rooms no larger are the string's own bytes, not worth keeping.
constexpr std::size_t kSmallestKeptRoom = 64;

}  // namespace

std::string TakeKeptRoom(std::size_t aRoom) {
  if (tRoomsGone) return {};
  KeptRooms& kept = PerThread<KeptRooms>();
  // The last one given back that is large enough: its bytes are the likeliest to be in the
  // processor's cache still.
  for (auto it = kept.Rooms.rbegin(); it != kept.Rooms.rend(); ++it) {
    if (it->capacity() < aRoom) continue;
    std::string room = std::move(*it);
    kept.Rooms.erase(std::next(it).base());
    kept.Bytes -= room.capacity();
    return room;
  }
  return {};
}

HttpBody HttpBody::WithRoom(std::size_t aRoom) {
  HttpBody body(TakeKeptRoom(aRoom));
  body.reserve(aRoom);
  return body;
}

void HttpBody::KeepRoom() {
  const std::size_t room = capacity();
  if (room < kSmallestKeptRoom || room > kLargestKeptRoom || tRoomsGone) return;
  KeptRooms& kept = PerThread<KeptRooms>();
  if (kept.Rooms.size() == kKeptRooms || kept.Bytes + room > kKeptBytes) return;
  kept.Bytes += room;
  kept.Rooms.push_back(std::move(*this));
}

bool ParseHttpUrl(std::string_view aUrl, HttpUrl& aResult) {
  // A control character would end the request line early and let the rest pass as headers.
  for (const char c : aUrl) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  HttpUrl url;
  const std::size_t schemeEnd = aUrl.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  const std::string_view scheme = aUrl.substr(0, schemeEnd);
  if (SameText(scheme, "https")) {
    url.Tls = true;
  } else if (!SameText(scheme, "http")) {
    return false;
  }
  std::string_view rest = aUrl.substr(schemeEnd + 3);
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view target =
      authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
  target = target.substr(0, target.find('#'));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    url.Host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      portText = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    url.Host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (url.Host.empty()) return false;
  url.Port = url.Tls ? 443 : 80;
  if (!portText.empty()) {
    unsigned port = 0;
    const auto [end, ec] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 ||
        port > 65535) {
      return false;
    }
    url.Port = static_cast<std::uint16_t>(port);
  }
  url.Target = target.empty() ? "/" : std::string(target);
  if (url.Target.front() == '?') url.Target = "/" + url.Target;
  aResult = std::move(url);
  return true;
}

std::string HttpRequest::Header(std::string_view aName) const {
  for (const auto& [name, value] : Headers) {
    if (SameText(name, aName)) return value;
  }
  return {};
}

std::string HttpResponse::Text(std::string_view aDefaultCharset) const {
  const std::string charset = HttpCharset(ContentType);
  return DecodeToUtf8(Body, charset.empty() ? aDefaultCharset : std::string_view(charset));
}

}  // namespace ov8::platform
