#include "app/detached_thread.h"

#include "platform/named_thread.h"

namespace mv::app {

void start_detached_thread(const std::string& name, std::function<void()> body) {
  // No thread: the program runs without it.
  (void)platform::spawn_named_thread(name, std::move(body));
}

}  // namespace mv::app
