#pragma once

// Small UTF-8 text helpers shared by the readers of typed and received texts:
// white-space trimming and UTF-8 validation.

#include <cstddef>
#include <string>
#include <string_view>

namespace mv::service {

// The text without leading and trailing white space (every Unicode White_Space
// code point, not only ASCII). Invalid UTF-8 bytes count as non-space.
std::string_view trim_white_space(std::string_view text);

// The next word of the text: white space before it is skipped, and the word runs up to the
// next white space character (both as for trim_white_space). The text is advanced past
// the word. Empty when only white space is left.
std::string_view next_word(std::string_view& text);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence (the longest well-formed prefix of one,
// or a single stray byte) replaced by U+FFFD; valid UTF-8 comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// to_valid_utf8 of the bytes, cut at a character boundary to at most max_bytes: a text
// from outside that may be shown or logged.
std::string short_valid_utf8(std::string_view bytes, std::size_t max_bytes);

}  // namespace mv::service
