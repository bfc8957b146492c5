// What the HTTP interface's plain values do: an address read into its parts, a request's
// header looked up, an answer's body as text. No connection is involved.
#include <charconv>
#include <iterator>
#include <vector>

#include "platform/Http.h"
#include "platform/PerThread.h"
#include "platform/Text.h"

namespace ov8::platform {

namespace {

struct KeptTexts {
  std::vector<std::string> Texts;
  std::size_t Bytes = 0;  // their capacities together
};
struct ReadTag {};

KeptTexts& Kept(TextUse aUse) {
  return aUse == TextUse::Answer ? PerThread<KeptTexts>() : PerThread<KeptTexts, ReadTag>();
}
// A thread may have many of its connections' answers in hand at once (those still being
// written to slow readers), and a fresh room is allocated and filled before it is written
// into, which costs more than the writing. Larger texts are rare and go back, and what is
// kept has a bound of its own.
constexpr std::size_t kKeptTexts = 128;
constexpr std::size_t kLargestKeptText = 1024 * 1024;
constexpr std::size_t kKeptBytes = 4 * 1024 * 1024;

}  // namespace

std::string TakeText(TextUse aUse, std::size_t aRoom) {
  KeptTexts& kept = Kept(aUse);
  // The last one handed back that is large enough: its bytes are the likeliest to be in the
  // processor's cache still.
  for (auto it = kept.Texts.rbegin(); it != kept.Texts.rend(); ++it) {
    if (it->capacity() < aRoom) continue;
    std::string text = std::move(*it);
    kept.Texts.erase(std::next(it).base());
    kept.Bytes -= text.capacity();
    return text;
  }
  return {};
}

void GiveBackText(TextUse aUse, std::string&& aText) {
  if (aText.capacity() > kLargestKeptText) return;
  KeptTexts& kept = Kept(aUse);
  if (kept.Texts.size() == kKeptTexts || kept.Bytes + aText.capacity() > kKeptBytes) return;
  kept.Bytes += aText.capacity();
  kept.Texts.push_back(std::move(aText));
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
