#pragma once

// JSON text written byte for byte: compact for request bodies, two-space pretty for the
// settings file.
//
//   JsonWriter body(JsonLayout::Compact);
//   body.begin_object().key("token").string(token).end_object();
//   post(std::move(body).take());

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mv::service {

enum class JsonLayout {
  Compact,  // no white space at all
  Pretty,   // one member or element per line, two spaces per level, "key": value
};

// The shortest decimal text that reads back as the same 32-bit float: plain with at least
// one digit after the point when the first significant digit's decimal exponent lies in
// -6..12 (0.8, 412.0, 0.000001), else d.ddde±x (1.5e+20, 5e-7). Not finite: "null".
std::string format_json_f32(float value);

// Which control characters a string literal escapes as \u00xx: those that JSON requires
// (below U+0020), or every one (DEL and U+0080..U+009F as well) for a text shown to people.
enum class JsonControls { Required, All };

// A JSON string literal: '"' and '\' escaped, \b \t \n \f \r for those controls, \u00xx for
// the other controls, everything else (non-ASCII and '/' included) as it is; bytes that
// are not UTF-8 become U+FFFD, so that every written text reads back.
void append_json_string(std::string& out, std::string_view text, JsonControls controls = JsonControls::Required);

class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout) : layout_(layout) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // The key of the next member; its value follows.
  JsonWriter& key(std::string_view key);

  JsonWriter& null();
  JsonWriter& boolean(bool value);
  JsonWriter& string(std::string_view value);
  // Only the exact types, so that an integer never turns into a float or a flag.
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  JsonWriter& number(T value) {
    return unsigned_number(value);
  }
  template <std::same_as<float> T>
  JsonWriter& number(T value) {
    return float_number(value);
  }

  const std::string& text() const& { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  JsonWriter& unsigned_number(std::uint64_t value);
  JsonWriter& float_number(float value);
  // Separator, line end and indentation before a value or a key.
  void before_item();
  void open(char bracket);
  void close(char bracket);
  void newline_and_indent(std::size_t depth);

  JsonLayout layout_;
  std::string out_;
  std::vector<bool> level_has_items_;  // one entry per open container
  bool after_key_ = false;
};

}  // namespace mv::service
