#pragma once

// The system's millisecond tick.

#include <cstdint>

namespace mv::platform {

// The monotonic clock in milliseconds, wrapping at 2^32.
std::uint32_t tick_ms();

}  // namespace mv::platform
