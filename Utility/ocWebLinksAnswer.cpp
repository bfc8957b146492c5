// Reading WebLinks' answers: the JSON's records as views into the body, every field checked.
#include "Utility/ocWebLinksAnswer.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <forward_list>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "Utility/ocTextConv.h"
#include "platform/PerThread.h"
#include "platform/Text.h"

namespace ov8 {

namespace {

std::string FractionText(double aValue) {
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), aValue);
  return WithLocalePoint(std::string(buffer.data(), ec == std::errc() ? end : buffer.data()));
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

namespace od = simdjson::ondemand;

// The reader checks the whole answer, not only what it takes from it: an answer broken
// anywhere is refused as a whole, however well its records read.
class TAnswerReader {
 public:
  TAnswerReader(std::vector<TWeblinkView>& aResults, std::forward_list<std::string>& aStore)
      : zResults(aResults), zStore(aStore) {}

  // False when the text is not one JSON object whose first "results" is an array.
  bool Read(od::parser& aParser, const char* aText, std::size_t aLength, std::size_t aRoom) {
    zEnd = aText + aLength;
    zNextEscape = Backslash(aText);
    od::document document;
    if (aParser.iterate(aText, aLength, aRoom).get(document) != simdjson::SUCCESS) return false;
    od::object root;
    if (document.get_object().get(root) != simdjson::SUCCESS) return false;
    bool haveResults = false;
    for (auto member : root) {
      if (member.error() != simdjson::SUCCESS) return false;
      od::field& field = member.value_unsafe();
      int which = -1;
      if (!Name(field, which)) return false;
      if (haveResults || which != kResults) {
        if (!Visit(field.value(), 1)) return false;
        continue;
      }
      haveResults = true;
      od::array array;
      if (field.value().get_array().get(array) != simdjson::SUCCESS) return false;
      if (!ReadResults(array)) return false;
    }
    // Nothing but blanks may follow the object: its location is then past the end.
    return haveResults && document.current_location().error() == simdjson::OUT_OF_BOUNDS;
  }

 private:
  // Containers nested this deep are refused, as the whole-document parser refuses them.
  static constexpr std::size_t kMaxDepth = simdjson::DEFAULT_MAX_DEPTH;
  static constexpr int kResults = 6;

  // Which of the names read (a record's, or "results") a member's name is: its place, or -1.
  // The name is compared where it lies (the parser's padding is behind it); any other name
  // is checked, and unescaped when it has an escape, since it may be one of them escaped.
  static bool Name(od::field& aField, int& aWhich) {
    const char* const raw = aField.key().raw();
    const auto is = [raw](std::string_view aQuoted) {
      return std::memcmp(raw, aQuoted.data(), aQuoted.size()) == 0;
    };
    switch (raw[0]) {
      case 's':
        aWhich = is("subject\"") ? 0 : -1;
        break;
      case 'c':
        aWhich = is("category\"") ? 1 : -1;
        break;
      case 't':
        aWhich = is("title\"") ? 2 : -1;
        break;
      case 'd':
        aWhich = is("description\"") ? 3 : -1;
        break;
      case 'l':
        aWhich = is("link\"") ? 4 : -1;
        break;
      case 'i':
        aWhich = is("id\"") ? 5 : -1;
        break;
      case 'r':
        aWhich = is("results\"") ? kResults : -1;
        break;
      default:
        aWhich = -1;
    }
    if (aWhich >= 0 || !HasEscape(raw)) return true;
    std::string_view name;
    if (aField.unescaped_key().get(name) != simdjson::SUCCESS) return false;
    aWhich = name == "results" ? kResults : RecordKey(name);
    return true;
  }

  // Whether the name at aRaw has an escape; without one its closing quote comes first.
  static bool HasEscape(const char* aRaw) {
    while (*aRaw != '"' && *aRaw != '\\') ++aRaw;
    return *aRaw == '\\';
  }

  // A member's name in a value the records do not use: only its escapes are checked.
  static bool NameChecked(od::field& aField) {
    return !HasEscape(aField.key().raw()) || aField.unescaped_key().error() == simdjson::SUCCESS;
  }

  // A string value: where it lies in the answer when it has no escape (the answer's UTF-8
  // and its lack of raw controls are checked before any value is read), else unescaped into
  // the parser's buffer, which checks the escapes. aToken is the value's text up to the next
  // token, blanks included.
  bool Text(od::value& aValue, std::string_view aToken, std::string_view& aText) {
    while (!aToken.empty() && (aToken.back() == ' ' || aToken.back() == '\n' ||
                               aToken.back() == '\r' || aToken.back() == '\t'))
      aToken.remove_suffix(1);
    if (aToken.size() >= 2 && aToken.back() == '"') {
      const std::string_view inside = aToken.substr(1, aToken.size() - 2);
      if (!HasBackslash(inside)) {
        aText = inside;
        // Taken, so that the reader moves past it as past a value: a string passed over is
        // taken for a member's name when a colon follows it.
        return aValue.get_raw_json_string().error() == simdjson::SUCCESS;
      }
    }
    return aValue.get_string().get(aText) == simdjson::SUCCESS;
  }

  // Checks a value the records do not use, as a whole-document parse would; aDepth is the
  // depth of the container that holds it.
  bool Visit(od::value aValue, std::size_t aDepth) {
    od::json_type type;
    if (aValue.type().get(type) != simdjson::SUCCESS) return false;
    switch (type) {
      case od::json_type::object: {
        if (aDepth + 1 > kMaxDepth) return false;
        od::object object;
        if (aValue.get_object().get(object) != simdjson::SUCCESS) return false;
        for (auto member : object) {
          if (member.error() != simdjson::SUCCESS) return false;
          od::field& field = member.value_unsafe();
          if (!NameChecked(field) || !Visit(field.value(), aDepth + 1)) return false;
        }
        return true;
      }
      case od::json_type::array: {
        if (aDepth + 1 > kMaxDepth) return false;
        od::array array;
        if (aValue.get_array().get(array) != simdjson::SUCCESS) return false;
        for (auto element : array) {
          od::value value;
          if (std::move(element).get(value) != simdjson::SUCCESS || !Visit(value, aDepth + 1))
            return false;
        }
        return true;
      }
      case od::json_type::string: {
        std::string_view text;
        return Text(aValue, aValue.raw_json_token(), text);
      }
      case od::json_type::number:
        return aValue.get_number().error() == simdjson::SUCCESS;
      case od::json_type::boolean:
        return aValue.get_bool().error() == simdjson::SUCCESS;
      case od::json_type::null: {
        bool null = false;
        return aValue.is_null().get(null) == simdjson::SUCCESS && null;
      }
    }
    return false;
  }

  // The elements of "results" (at depth 2): objects are read as records, the rest checked
  // and passed over.
  bool ReadResults(od::array& aArray) {
    for (auto element : aArray) {
      od::value value;
      od::json_type type;
      if (std::move(element).get(value) != simdjson::SUCCESS ||
          value.type().get(type) != simdjson::SUCCESS)
        return false;
      if (type != od::json_type::object) {
        if (!Visit(value, 2)) return false;
        continue;
      }
      od::object object;
      if (value.get_object().get(object) != simdjson::SUCCESS) return false;
      TWeblinkView& record = zResults.emplace_back();
      bool complete = false;
      if (!ReadRecord(object, record, complete)) return false;
      if (!complete) zResults.pop_back();
    }
    return true;
  }

  // The first backslash at or after aFrom in the text, or its end.
  const char* Backslash(const char* aFrom) const {
    const void* found = std::memchr(aFrom, '\\', static_cast<std::size_t>(zEnd - aFrom));
    return found != nullptr ? static_cast<const char*>(found) : zEnd;
  }

  // Whether aText (in the text) has a backslash. Strings are met in the order they lie, so
  // that the text is scanned once, from one backslash to the next.
  bool HasBackslash(std::string_view aText) {
    if (zNextEscape < aText.data()) zNextEscape = Backslash(aText.data());
    return zNextEscape < aText.data() + aText.size();
  }

  // A member's value as the record's text: strings as themselves, numbers written out again
  // (kept in zStore), literals by name, objects and arrays as empty text (but checked).
  // aNumber, when given, takes a whole number that fits 64 signed bits instead of its text.
  bool ValueText(od::value& aValue, std::string_view& aText, std::optional<std::int64_t>* aNumber) {
    // Texts are the rule: known by their first character, without asking the value's type.
    const std::string_view token = aValue.raw_json_token();
    if (token.data()[0] == '"') return Text(aValue, token, aText);
    od::json_type type;
    if (aValue.type().get(type) != simdjson::SUCCESS) return false;
    switch (type) {
      case od::json_type::string:
        return Text(aValue, token, aText);
      case od::json_type::number: {
        od::number number;
        if (aValue.get_number().get(number) != simdjson::SUCCESS) return false;
        switch (number.get_number_type()) {
          case od::number_type::signed_integer:
            if (aNumber != nullptr) {
              *aNumber = number.get_int64();
              return true;
            }
            aText = zStore.emplace_front(std::to_string(number.get_int64()));
            return true;
          case od::number_type::unsigned_integer:
            aText = zStore.emplace_front(std::to_string(number.get_uint64()));
            return true;
          case od::number_type::floating_point_number: {
            double value = number.get_double();
            // A fraction of more than 19 digits is read by the parser's slow conversion,
            // whose value get_number() drops (it leaves +0): read it with that conversion.
            if (std::bit_cast<std::uint64_t>(value) == 0)
              value = simdjson::internal::from_chars(aValue.raw_json_token().data());
            aText = zStore.emplace_front(FractionText(value));
            return true;
          }
        }
        return false;
      }
      case od::json_type::boolean: {
        bool value = false;
        if (aValue.get_bool().get(value) != simdjson::SUCCESS) return false;
        aText = value ? "true" : "false";
        return true;
      }
      case od::json_type::null: {
        bool null = false;
        aText = "null";
        return aValue.is_null().get(null) == simdjson::SUCCESS && null;
      }
      case od::json_type::object:
      case od::json_type::array:
        aText = {};
        return Visit(aValue, 3);
    }
    return false;
  }

  // One pass over the record's members: a key met again later is only checked (the first
  // one counts). aComplete is false when a key is missing: the element is then skipped whole.
  bool ReadRecord(od::object& aObject, TWeblinkView& aRecord, bool& aComplete) {
    constexpr int kId = 5;
    std::string_view idText;
    std::optional<std::int64_t> idNumber;
    const std::array<std::string_view*, 6> targets{&aRecord.subject, &aRecord.category,
                                                   &aRecord.title,   &aRecord.description,
                                                   &aRecord.link,    &idText};
    unsigned found = 0;
    for (auto member : aObject) {
      if (member.error() != simdjson::SUCCESS) return false;
      od::field& field = member.value_unsafe();
      int k = -1;
      if (!Name(field, k)) return false;
      if (k < 0 || k == kResults || (found & (1u << k)) != 0) {
        if (!Visit(field.value(), 3)) return false;
        continue;
      }
      found |= 1u << k;
      if (!ValueText(field.value(), *targets[k], k == kId ? &idNumber : nullptr)) return false;
    }
    aComplete = found == (1u << targets.size()) - 1;
    if (!aComplete) return true;
    if (idNumber) {
      aRecord.id = *idNumber >= std::numeric_limits<std::int32_t>::min() &&
                           *idNumber <= std::numeric_limits<std::int32_t>::max()
                       ? static_cast<std::int32_t>(*idNumber)
                       : 0;
    } else {
      aRecord.id = WebLinksIdFromText(idText);
    }
    return true;
  }

  std::vector<TWeblinkView>& zResults;
  std::forward_list<std::string>& zStore;
  const char* zEnd = nullptr;
  const char* zNextEscape = nullptr;
};

// A parser, a padded copy of the text and the list of records, kept per thread: building
// them anew for every answer costs more than reading it.
struct TKeptReader {
  od::parser Parser;
  std::string Padded;
  std::vector<TWeblinkView> Results;
  // While a read's records are handed over; a read meanwhile on the same thread (from the
  // receiver) gets its own, so that the records handed over stay as they are.
  bool InUse = false;
};

class TInUse {
 public:
  explicit TInUse(bool& aFlag) : zFlag(aFlag) { zFlag = true; }
  ~TInUse() { zFlag = false; }
  TInUse(const TInUse&) = delete;
  TInUse& operator=(const TInUse&) = delete;

 private:
  bool& zFlag;
};

}  // namespace

std::vector<TWeblinkResult> WeblinkCopies(std::span<const TWeblinkView> aViews) {
  std::vector<TWeblinkResult> results;
  results.reserve(aViews.size());
  for (const TWeblinkView& view : aViews) {
    results.push_back({std::string(view.subject), std::string(view.category),
                       std::string(view.title), std::string(view.description),
                       std::string(view.link), view.id});
  }
  return results;
}

std::int32_t WebLinksIdFromText(std::string_view aText) {
  std::string_view text(aText);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.starts_with('$')) {
    base = 16;
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return 0;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  if (magnitude > limit) return 0;
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                            : static_cast<std::int64_t>(magnitude));
}

std::vector<TWeblinkResult> TWebLinksAPI::xxReadAnswer(const platform::HttpResponse& aResponse,
                                                       TSearchFailure* aWhy) {
  std::vector<TWeblinkResult> results;
  xxReadAnswerViews(aResponse, aWhy, [&results](std::span<const TWeblinkView> aViews) {
    results = WeblinkCopies(aViews);
  });
  return results;
}

void TWebLinksAPI::xxReadAnswerViews(
    const platform::HttpResponse& aResponse, TSearchFailure* aWhy,
    const std::function<void(std::span<const TWeblinkView>)>& aUse) {
  const auto fail = [&](std::string aKind, std::string aText) {
    if (aWhy != nullptr) *aWhy = {std::move(aKind), std::move(aText)};
    aUse({});
  };
  TAnswerText text;
  TSearchFailure why;
  if (!xxAnswerText(aResponse, why, text)) return fail(std::move(why.Kind), std::move(why.Text));

  // A parser keeps its buffers between answers of usual size; building them anew for every
  // answer costs more than the parse itself.
  constexpr std::size_t kKeptCapacity = 1024 * 1024;
  TKeptReader& kept = platform::PerThread<TKeptReader>();
  std::optional<TKeptReader> own;
  TKeptReader& reader = text.Body.size() <= kKeptCapacity && !kept.InUse ? kept : own.emplace();
  const TInUse inUse(reader.InUse);
  std::vector<TWeblinkView>& results = reader.Results;
  std::forward_list<std::string> store;
  const auto read = [&](std::string_view aText, std::size_t aRoom) {
    results.clear();
    store.clear();
    // The parser reads a little past the end of the text; when the text has that room
    // behind it, it is read where it lies rather than copied first.
    if (aRoom < aText.size() + simdjson::SIMDJSON_PADDING) {
      reader.Padded.assign(aText);
      reader.Padded.append(simdjson::SIMDJSON_PADDING, '\0');
      aText = std::string_view(reader.Padded.data(), aText.size());
      aRoom = reader.Padded.size();
    }
    return TAnswerReader(results, store).Read(reader.Parser, aText.data(), aText.size(), aRoom);
  };
  const std::size_t room =
      text.Utf8 ? static_cast<std::size_t>(aResponse.Body.data() + aResponse.Body.capacity() -
                                           text.Body.data())
                : 0;
  if (!read(text.Body, room)) {
    // The parser checks UTF-8 itself, so a body that is not is found only now.
    if (!text.Utf8 || simdjson::validate_utf8(text.Body.data(), text.Body.size()))
      return fail("unreadable", kUnreadable);
    text.Redecode(aResponse);
    if (!read(text.Body, 0)) return fail("unreadable", kUnreadable);
  }
  aUse(results);
}

}  // namespace ov8
