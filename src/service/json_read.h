#pragma once

// Strict reading of JSON records: the settings file and the web service's answers.
//
// A record is read either from an object (members in any order, keys not listed skipped,
// a listed key given twice fails) or from an array holding the members' values in the
// listed order (missing trailing values are missing members, extra values fail). Only
// white space may follow the value; invalid UTF-8 and malformed JSON fail.
//
// A record type declares its reading in a few lines, found by argument-dependent lookup:
//
//   bool read_json(const JsonValue& value, Me& me) {
//     RecordReader record(value);
//     record.required("allowed", me.allowed);
//     record.optional("reason", me.reason);  // std::optional<std::string>: null or missing is none
//     return record.finish();
//   }
//
//   std::expected<Me, std::string> me = read_json_record<Me>(body);

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace mv::service {

// Containers nested deeper than this make the text unreadable, so hostile input cannot
// exhaust memory or the stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

struct JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
// Members in the order of the text, repeated keys kept.
using JsonObject = std::vector<JsonMember>;

// An integer written with a leading '-' ("-0" included).
struct JsonNegative {
  std::int64_t value = 0;
};

// A number written with a fraction or an exponent, or too large for 64 bits: the nearest
// 64-bit float and the nearest 32-bit float, both rounded from the text. (Rounding the
// 64-bit value again can miss the nearest 32-bit float, and then a written f32 would not
// read back the same.)
struct JsonFloat {
  double f64 = 0;
  float f32 = 0;
};

// One parsed value. Integers without '-' that fit 64 bits are unsigned. Starts as null.
struct JsonValue {
  std::variant<std::nullptr_t, bool, std::uint64_t, JsonNegative, JsonFloat, std::string, JsonArray, JsonObject> data;

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&data);
  }
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Parses a whole text that holds one object or one array. White space (space, tab, line
// feed, carriage return) may surround it; anything else before it (a byte-order mark
// included) or after it fails. The error text is for diagnostics only.
std::expected<JsonValue, std::string> parse_json_record_text(std::string_view text);

// Value readers. Each gives false when the value does not have the type; the output is
// then unspecified. Records add their own overload next to their type.
bool read_json(const JsonValue& value, bool& out);
bool read_json(const JsonValue& value, float& out);
bool read_json(const JsonValue& value, std::string& out);
bool read_unsigned(const JsonValue& value, std::uint64_t max, std::uint64_t& out);

// Unsigned integers: written without fraction or exponent, not negative, within the width.
template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
bool read_json(const JsonValue& value, T& out) {
  std::uint64_t wide = 0;
  if (!read_unsigned(value, std::numeric_limits<T>::max(), wide)) return false;
  out = static_cast<T>(wide);
  return true;
}

// Optional values: null is none, anything else must read as the value.
template <class T>
bool read_json(const JsonValue& value, std::optional<T>& out);
// Fixed-length arrays: exactly N elements.
template <class T, std::size_t N>
bool read_json(const JsonValue& value, std::array<T, N>& out);
// Pairs: an array of exactly two elements.
template <class A, class B>
bool read_json(const JsonValue& value, std::pair<A, B>& out);

template <class T>
bool read_json(const JsonValue& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  T inner{};
  if (!read_json(value, inner)) return false;
  out = std::move(inner);
  return true;
}

template <class T, std::size_t N>
bool read_json(const JsonValue& value, std::array<T, N>& out) {
  const auto* items = value.get_if<JsonArray>();
  if (items == nullptr || items->size() != N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (!read_json((*items)[i], out[i])) return false;
  }
  return true;
}

template <class A, class B>
bool read_json(const JsonValue& value, std::pair<A, B>& out) {
  const auto* items = value.get_if<JsonArray>();
  return items != nullptr && items->size() == 2 && read_json((*items)[0], out.first) &&
         read_json((*items)[1], out.second);
}

// Reads the fields of one record in their listed order; see the top of this file.
class RecordReader {
 public:
  // A value that is neither an object nor an array fails the record.
  explicit RecordReader(const JsonValue& value);

  // A field that must be present.
  template <class T>
  RecordReader& required(std::string_view key, T& out) {
    if (const JsonValue* value = next(key)) {
      if (!read_json(*value, out)) fail();
    } else if (ok_) {
      fail();
    }
    return *this;
  }

  // A field that may be missing, which leaves `out` as it is (its default). Null is
  // accepted only where the field's type takes it (std::optional).
  template <class T>
  RecordReader& optional(std::string_view key, T& out) {
    if (const JsonValue* value = next(key)) {
      if (!read_json(*value, out)) fail();
    }
    return *this;
  }

  // True when every field read and, in the array form, no value was left over.
  bool finish();

 private:
  // The value of the next field, or null when it is missing or the record failed.
  const JsonValue* next(std::string_view key);
  void fail() { ok_ = false; }

  const JsonObject* object_ = nullptr;
  const JsonArray* array_ = nullptr;
  std::size_t fields_ = 0;
  bool ok_ = true;
};

// Parses a text and reads it as the record T (default-constructed first, so members that
// are missing keep T's defaults).
template <class T>
std::expected<T, std::string> read_json_record(std::string_view text) {
  auto value = parse_json_record_text(text);
  if (!value) return std::unexpected(std::move(value.error()));
  T record{};
  if (!read_json(*value, record)) return std::unexpected(std::string("the value does not fit the record"));
  return record;
}

}  // namespace mv::service
