#pragma once

// The data message a station sends on its transmit channel when it starts or stops
// transmitting: compact JSON, exactly one of these two texts.

#include <optional>
#include <string_view>

namespace mv::voice {

inline constexpr std::string_view kKeyOnMessage = R"({"t":"key","on":true})";
inline constexpr std::string_view kKeyOffMessage = R"({"t":"key","on":false})";

// The key state a received text carries: none when it is not a key message. A text
// is a key message when it contains "t":"key" and "on":true or "on":false, in any
// order; "on":true is tested first.
std::optional<bool> parse_key_message(std::string_view text);

}  // namespace mv::voice
