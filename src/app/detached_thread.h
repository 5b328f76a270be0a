#pragma once

#include <functional>
#include <string>

namespace mv::app {

// Starts a named thread (the system shows at most 15 characters of the name) and
// lets it run until the process ends. A thread that cannot be created is skipped.
void start_detached_thread(const std::string& name, std::function<void()> body);

}  // namespace mv::app
