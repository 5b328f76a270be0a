#include "app/detached_thread.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace mv::app {

void start_detached_thread(const std::string& name, std::function<void()> body) {
  try {
    std::thread thread([name = name.substr(0, 15), body = std::move(body)] {
      pthread_setname_np(pthread_self(), name.c_str());
      body();
    });
    thread.detach();
  } catch (const std::system_error&) {
    // No thread: the program runs without it.
  }
}

}  // namespace mv::app
