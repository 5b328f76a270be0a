#include "service/update_error.h"

#include <cstdint>

namespace mv::service {
namespace {

void append_code_point(std::string& out, unsigned value) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  if (value >= 0x10) out.push_back(kHex[value >> 4]);
  out.push_back(kHex[value & 0xF]);
  out.push_back('}');
}

void append_quoted(std::string& out, const std::string& text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          append_code_point(out, c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // The C1 control characters U+0080..U+009F.
          append_code_point(out, static_cast<unsigned char>(text[++i]));
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string debug_text(const UpdateError& error) {
  switch (error.kind) {
    case UpdateError::Kind::Network:
      return "Network";
    case UpdateError::Kind::BadSignature:
      return "BadSignature";
    case UpdateError::Kind::Install:
      break;
  }
  std::string out = "Install(";
  append_quoted(out, error.text);
  out.push_back(')');
  return out;
}

}  // namespace mv::service
