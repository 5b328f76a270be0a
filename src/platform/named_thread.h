#pragma once

// Threads under a name the system shows (top, gdb, /proc): the system keeps the
// first 15 bytes of it.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace mv::platform {

// Names the calling thread.
void name_current_thread(std::string_view name);

// Starts a detached thread under that name; the system's text when it cannot be
// started.
[[nodiscard]] std::expected<void, std::string> spawn_named_thread(std::string_view name, std::function<void()> body);

}  // namespace mv::platform
