#pragma once

// Threads as the system shows them (top, gdb, /proc): their names, of which the
// system keeps the first 15 bytes, and their ids.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace mv::platform {

// The calling thread's id as the system numbers threads.
std::uint32_t current_thread_id();

// Names the calling thread.
void name_current_thread(std::string_view name);

// Starts a detached thread under that name; the system's text when it cannot be
// started.
[[nodiscard]] std::expected<void, std::string> spawn_named_thread(std::string_view name, std::function<void()> body);

}  // namespace mv::platform
