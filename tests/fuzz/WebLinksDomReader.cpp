#include "tests/fuzz/WebLinksDomReader.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <array>
#include <charconv>
#include <forward_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "Utility/ocTextConv.h"
#include "platform/PerThread.h"
#include "platform/Text.h"

namespace ov8::testing {

namespace {

std::string FractionText(double aValue) {
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), aValue);
  return WithLocalePoint(std::string(buffer.data(), ec == std::errc() ? end : buffer.data()));
}

// A JSON value as the record's text: strings as themselves (a view into the parser's
// buffer), numbers written out again (kept in aStore), literals by name, objects and arrays
// as empty text.
std::string_view ValueText(const simdjson::dom::element& aValue,
                           std::forward_list<std::string>& aStore) {
  switch (aValue.type()) {
    case simdjson::dom::element_type::STRING:
      return aValue.get_string().value_unsafe();
    case simdjson::dom::element_type::INT64:
      return aStore.emplace_front(std::to_string(aValue.get_int64().value_unsafe()));
    case simdjson::dom::element_type::UINT64:
      return aStore.emplace_front(std::to_string(aValue.get_uint64().value_unsafe()));
    case simdjson::dom::element_type::DOUBLE:
      return aStore.emplace_front(FractionText(aValue.get_double().value_unsafe()));
    case simdjson::dom::element_type::BOOL:
      return aValue.get_bool().value_unsafe() ? "true" : "false";
    case simdjson::dom::element_type::NULL_VALUE:
      return "null";
    default:
      return {};
  }
}

// Which of a record's keys aKey is: its place in the record, or -1. The keys' lengths all
// differ, so one comparison of a known length tells.
int RecordKey(std::string_view aKey) {
  switch (aKey.size()) {
    case 7:
      return aKey == "subject" ? 0 : -1;
    case 8:
      return aKey == "category" ? 1 : -1;
    case 5:
      return aKey == "title" ? 2 : -1;
    case 11:
      return aKey == "description" ? 3 : -1;
    case 4:
      return aKey == "link" ? 4 : -1;
    case 2:
      return aKey == "id" ? 5 : -1;
    default:
      return -1;
  }
}

// False when a key is missing: the element is then skipped whole. One pass over the
// element's members: a key met again later is not read again (the first one counts).
bool ReadRecord(const simdjson::dom::object& aObject, TWeblinkView& aRecord,
                std::forward_list<std::string>& aStore) {
  constexpr int kId = 5;
  std::string_view idText;
  bool idNumber = false;
  const std::array<std::string_view*, 6> targets{&aRecord.subject, &aRecord.category,
                                                 &aRecord.title,   &aRecord.description,
                                                 &aRecord.link,    &idText};
  unsigned found = 0;
  for (auto field = aObject.begin(), end = aObject.end(); field != end; ++field) {
    const int k = RecordKey(field.key());
    if (k < 0 || (found & (1u << k)) != 0) continue;
    found |= 1u << k;
    const simdjson::dom::element value = field.value();
    // Texts are the rule: taken as they lie, without asking the value's type first.
    if (k != kId && value.get_string().get(*targets[k]) == simdjson::SUCCESS) continue;
    // A whole number reads as its decimal text would, without writing that text.
    std::int64_t number = 0;
    if (k == kId && value.type() == simdjson::dom::element_type::INT64 &&
        value.get_int64().get(number) == simdjson::SUCCESS) {
      aRecord.id = number >= std::numeric_limits<std::int32_t>::min() &&
                           number <= std::numeric_limits<std::int32_t>::max()
                       ? static_cast<std::int32_t>(number)
                       : 0;
      idNumber = true;
    } else {
      *targets[k] = ValueText(value, aStore);
    }
  }
  if (found != (1u << targets.size()) - 1) return false;
  if (!idNumber) aRecord.id = WebLinksIdFromText(idText);
  return true;
}

std::vector<TWeblinkResult> Copies(std::span<const TWeblinkView> aViews) {
  std::vector<TWeblinkResult> results;
  results.reserve(aViews.size());
  for (const TWeblinkView& view : aViews) {
    results.push_back({std::string(view.subject), std::string(view.category),
                       std::string(view.title), std::string(view.description),
                       std::string(view.link), view.id});
  }
  return results;
}

}  // namespace

std::vector<TWeblinkResult> ReadAnswerWithDom(const platform::HttpResponse& aResponse,
                                              TWebLinksAPI::TSearchFailure* aWhy) {
  std::vector<TWeblinkResult> copies;
  const auto aUse = [&copies](std::span<const TWeblinkView> aViews) { copies = Copies(aViews); };
  const auto fail = [&](std::string aKind, std::string aText) {
    if (aWhy != nullptr) *aWhy = {std::move(aKind), std::move(aText)};
    aUse({});
    return copies;
  };
  // What comes before the parse is the client's own: the reference differs in the parse.
  TWebLinksAPI::TAnswerText text;
  TWebLinksAPI::TSearchFailure why;
  if (!TWebLinksAPI::xxAnswerText(aResponse, why, text))
    return fail(std::move(why.Kind), std::move(why.Text));
  constexpr const char* kUnreadable = TWebLinksAPI::kUnreadable;
  std::string_view& body = text.Body;

  // A parser keeps its buffers between answers of usual size; building them anew for every
  // answer costs more than the parse itself.
  constexpr std::size_t kKeptCapacity = 1024 * 1024;
  simdjson::dom::parser& kept = platform::PerThread<simdjson::dom::parser, struct TDomReaderTag>();
  simdjson::dom::parser large;
  simdjson::dom::parser& parser = body.size() <= kKeptCapacity ? kept : large;
  simdjson::dom::element root;
  // The parser reads a little past the end of the text; when the body has that room behind
  // it, the text is parsed where it lies rather than copied first.
  const bool roomBehind =
      text.Utf8 &&
      static_cast<std::size_t>(aResponse.Body.data() + aResponse.Body.capacity() -
                               (body.data() + body.size())) >= simdjson::SIMDJSON_PADDING;
  if (parser.parse(body.data(), body.size(), !roomBehind).get(root) != simdjson::SUCCESS) {
    // The parser checks UTF-8 itself, so a body that is not is found only now: read it again
    // with its faults replaced, as the decoded text has them.
    if (!text.Utf8 || simdjson::validate_utf8(body.data(), body.size()))
      return fail("unreadable", kUnreadable);
    text.Redecode(aResponse);
    if (parser.parse(body.data(), body.size()).get(root) != simdjson::SUCCESS)
      return fail("unreadable", kUnreadable);
  }
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return fail("unreadable", kUnreadable);
  simdjson::dom::array array;
  if (object.at_key("results").get_array().get(array) != simdjson::SUCCESS)
    return fail("unreadable", kUnreadable);
  std::vector<TWeblinkView> results;
  results.reserve(array.size());
  std::forward_list<std::string> store;
  for (const simdjson::dom::element element : array) {
    simdjson::dom::object item;
    if (element.get_object().get(item) != simdjson::SUCCESS) continue;
    TWeblinkView& record = results.emplace_back();
    if (!ReadRecord(item, record, store)) results.pop_back();
  }
  aUse(results);
  return copies;
}

}  // namespace ov8::testing
