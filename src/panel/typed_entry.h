#pragma once

// The typed frequency entry: MHz text keyed in on the display, at most 11 characters of
// digits and '.', tuned to on "enter".

#include <string_view>

#include "panel/effect.h"

namespace mv::panel {

struct RadioState;

inline constexpr std::size_t kEntryMaxChars = 11;

// One key (the window's key name) while the entry is open; nothing when it is closed.
Effects typed_entry_key(RadioState& state, std::string_view key);

}  // namespace mv::panel
