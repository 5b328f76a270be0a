#pragma once
// Bytes from the system's random number generator.

#include <cstddef>
#include <span>

namespace mv::platform {

// Fills the buffer from getrandom(2), else from /dev/urandom. False when neither
// could deliver every byte; the buffer's content is then unspecified.
[[nodiscard]] bool fill_random(std::span<std::byte> out);

}  // namespace mv::platform
