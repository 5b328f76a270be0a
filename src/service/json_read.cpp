#include "service/json_read.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <system_error>

namespace mv::service {
namespace {

// The 32-bit float nearest to a JSON number's text; beyond the f32 range, the 64-bit value
// rounded (an infinity or a zero).
float nearest_f32(const std::string& text, double value) {
  float nearest = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), nearest);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return static_cast<float>(value);
  return nearest;
}

// Builds a JsonValue tree from nlohmann's SAX events without recursion. Only the innermost
// open container ever grows, so the pointers kept to the outer ones stay valid.
class TreeBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(json::number_integer_t value) { return add(JsonNegative{value}); }
  bool number_unsigned(json::number_unsigned_t value) { return add(std::uint64_t{value}); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return add(JsonFloat{value, nearest_f32(text, value)});
  }
  bool string(json::string_t& value) { return add(std::move(value)); }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(JsonObject{}); }
  bool key(json::string_t& key) {
    key_ = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonArray{}); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    return fail(error.what());
  }

  JsonValue take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Values are built in place: a temporary JsonValue moved into the containers makes
  // GCC 12 warn about the variant's inactive members.
  template <class V>
  JsonValue* add_value(V&& value) {
    JsonValue* slot = &root_;
    if (!open_.empty()) {
      JsonValue& top = *open_.back();
      if (auto* items = std::get_if<JsonArray>(&top.data)) {
        slot = &items->emplace_back();
      } else {
        auto& members = std::get<JsonObject>(top.data);
        members.emplace_back().key = std::move(key_);
        slot = &members.back().value;
      }
    }
    slot->data.template emplace<std::remove_cvref_t<V>>(std::forward<V>(value));
    return slot;
  }

  template <class V>
  bool add(V&& value) {
    add_value(std::forward<V>(value));
    return true;
  }

  template <class V>
  bool open(V&& container) {
    if (open_.size() >= kMaxJsonDepth) return fail("nested too deeply");
    open_.push_back(add_value(std::forward<V>(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  bool fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  JsonValue root_;
  std::vector<JsonValue*> open_;
  std::string key_;
  std::string error_;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::expected<JsonValue, std::string> parse_json_record_text(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && is_json_space(text[first])) ++first;
  if (first == text.size()) return std::unexpected(std::string("no value"));
  if (text[first] != '{' && text[first] != '[') return std::unexpected(std::string("not an object or an array"));

  // The lexer takes a NUL byte for the end of the input; JSON allows none anywhere.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("NUL byte in the text"));

  TreeBuilder builder;
  // Strict: only white space may follow the value. The lexer rejects ill-formed UTF-8 in
  // strings, and every other non-ASCII byte is outside any token.
  const bool parsed = nlohmann::json::sax_parse(text.substr(first), &builder, nlohmann::json::input_format_t::json,
                                                /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed) return std::unexpected(builder.error().empty() ? std::string("malformed JSON") : builder.error());
  return builder.take_root();
}

bool read_json(const JsonValue& value, bool& out) {
  const auto* flag = value.get_if<bool>();
  if (flag == nullptr) return false;
  out = *flag;
  return true;
}

// Any number, rounded to the nearest 32-bit float. A number beyond the 32-bit range fails:
// as an infinity it would be written back as null, which no longer reads.
bool read_json(const JsonValue& value, float& out) {
  if (const auto* u = value.get_if<std::uint64_t>()) {
    out = static_cast<float>(static_cast<double>(*u));
  } else if (const auto* n = value.get_if<JsonNegative>()) {
    out = n->value == 0 ? -0.0f : static_cast<float>(static_cast<double>(n->value));
  } else if (const auto* d = value.get_if<JsonFloat>()) {
    if (!std::isfinite(d->f32)) return false;
    out = d->f32;
  } else {
    return false;
  }
  return true;
}

bool read_json(const JsonValue& value, std::string& out) {
  const auto* text = value.get_if<std::string>();
  if (text == nullptr) return false;
  out = *text;
  return true;
}

bool read_unsigned(const JsonValue& value, std::uint64_t max, std::uint64_t& out) {
  const auto* u = value.get_if<std::uint64_t>();
  if (u == nullptr || *u > max) return false;
  out = *u;
  return true;
}

RecordReader::RecordReader(const JsonValue& value)
    : object_(value.get_if<JsonObject>()), array_(value.get_if<JsonArray>()) {
  ok_ = object_ != nullptr || array_ != nullptr;
}

const JsonValue* RecordReader::next(std::string_view key) {
  const std::size_t index = fields_++;
  if (!ok_) return nullptr;
  if (array_ != nullptr) return index < array_->size() ? &(*array_)[index] : nullptr;

  const JsonValue* found = nullptr;
  for (const JsonMember& member : *object_) {
    if (member.key != key) continue;
    if (found != nullptr) {
      fail();  // a listed key given twice
      return nullptr;
    }
    found = &member.value;
  }
  return found;
}

bool RecordReader::finish() {
  if (ok_ && array_ != nullptr && array_->size() > fields_) fail();
  return ok_;
}

}  // namespace mv::service
