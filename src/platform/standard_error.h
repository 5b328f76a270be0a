#pragma once

// Lines to standard error from threads that must not wait on a stream's lock.

#include <string_view>

namespace mv::platform {

// Writes the line to standard error in a single write, unbuffered.
void write_stderr(std::string_view line);

}  // namespace mv::platform
