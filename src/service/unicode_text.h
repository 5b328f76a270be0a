#pragma once

// Small UTF-8 text helpers shared by the readers of typed and received texts:
// white-space trimming and UTF-8 validation.

#include <string>
#include <string_view>

namespace mv::service {

// The text without leading and trailing white space (every Unicode White_Space
// code point, not only ASCII). Invalid UTF-8 bytes count as non-space.
std::string_view trim_white_space(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence (the longest well-formed prefix of one,
// or a single stray byte) replaced by U+FFFD; valid UTF-8 comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace mv::service
