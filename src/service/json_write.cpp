/*
 * Turns values into JSON text. format_json_f32 gives the shortest float text, and
 * append_json_string quotes and escapes a string. JsonWriter builds a document in one string as
 * calls arrive in document order. Before each key or value, before_item writes the comma and, in
 * the pretty layout, the line end and indent. It does this from a stack that holds one flag per
 * open container, saying whether that container already has an item. A key sets after_key_, so its
 * value follows on the same line with no separator. The caller must pair every begin with its end.
 */
#include "service/json_write.h"

#include "service/unicode_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace mv::service {

std::string format_json_f32(float value) {
  // NaN and both infinities have no JSON number form, so they are written as null.
  if (!std::isfinite(value)) return "null";

  // The shortest round-trip digits, in the form [-]d[.ddd]e±xx.
  char buffer[32];
  // With no precision given, to_chars gives the fewest digits that read back as the same float,
  // and the scientific form puts the exponent in a fixed place so digits and exponent can be split
  // apart below.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = scientific.find('e');
  const bool negative = scientific.front() == '-';
  std::string digits;
  for (char c : scientific.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(e + 1);
  // from_chars does not accept a leading '+', so it is skipped: "e+02" gives 2, "e-07" gives -7.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);

  std::string out = negative ? "-" : "";
  // Plain form. 412.0f arrives as digits "412" with exponent 2, so whole is 3 and the text is
  // "412.0". 1.5f arrives as "15" with exponent 0 and gives "1.5".
  if (exponent >= -6 && exponent <= 12) {
    if (exponent >= 0) {
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, whole);
        out += '.';
        out += digits.substr(whole);
      }
    } else {
      // A negative exponent puts -exponent-1 zeros after "0.": 8e-01 gives "0.8", and 1.25e-03
      // gives "0.00125".
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  // Outside -6..12 the exponent form is kept, but the exponent loses its leading zeros: 5e-07
  // becomes "5e-7", and 1.5e+20 stays "1.5e+20".
  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += exponent < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(exponent));
  return out;
}

void append_json_string(std::string& out, std::string_view text, JsonControls controls) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape_code = [&out](unsigned code) {
    out += "\\u00";
    out += kHex[(code >> 4) & 0xf];
    out += kHex[code & 0xf];
  };
  out += '"';
  // A text that is not UTF-8 would make the whole file unreadable: its ill-formed bytes
  // are written as U+FFFD.
  const std::string valid = to_valid_utf8(text);
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    if (controls == JsonControls::All) {
      // DEL, and U+0080..U+009F, whose UTF-8 form is 0xC2 and a byte up to 0x9F.
      const auto next = i + 1 < valid.size() ? static_cast<unsigned char>(valid[i + 1]) : 0u;
      if (c == '\x7f') {
        escape_code(0x7f);
        continue;
      }
      if (static_cast<unsigned char>(c) == 0xc2 && next >= 0x80 && next <= 0x9f) {
        escape_code(next);
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          escape_code(static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void JsonWriter::newline_and_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(2 * depth, ' ');
}

// A value right after a key gets no separator. Neither does an item at the top level, where no
// container is open.
void JsonWriter::before_item() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (level_has_items_.empty()) return;
  if (level_has_items_.back()) out_ += ',';
  level_has_items_.back() = true;
  if (layout_ == JsonLayout::Pretty) newline_and_indent(level_has_items_.size());
}

void JsonWriter::open(char bracket) {
  before_item();
  out_ += bracket;
  level_has_items_.push_back(false);
}

// An empty container closes on the same line as "{}" or "[]". Otherwise the closing bracket goes
// on a new line at the depth of the parent.
void JsonWriter::close(char bracket) {
  const bool had_items = level_has_items_.back();
  level_has_items_.pop_back();
  if (had_items && layout_ == JsonLayout::Pretty) newline_and_indent(level_has_items_.size());
  out_ += bracket;
}

JsonWriter& JsonWriter::begin_object() {
  open('{');
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  close('}');
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  open('[');
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  close(']');
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view key) {
  before_item();
  append_json_string(out_, key);
  out_ += layout_ == JsonLayout::Pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_item();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_item();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
  before_item();
  append_json_string(out_, value);
  return *this;
}

JsonWriter& JsonWriter::unsigned_number(std::uint64_t value) {
  before_item();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::float_number(float value) {
  before_item();
  out_ += format_json_f32(value);
  return *this;
}

}  // namespace mv::service
