/*
 * Names threads for system tools, cutting every name to kNameBytes because the system keeps only
 * 15 bytes plus the terminator, and starts detached threads that name themselves first.
 */
#include "platform/named_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace mv::platform {

namespace {

constexpr std::size_t kNameBytes = 15;

}  // namespace

std::uint32_t current_thread_id() { return static_cast<std::uint32_t>(gettid()); }

void name_current_thread(std::string_view name) {
  // pthread_setname_np rejects a longer name, so it is cut first; its result is not checked.
  const std::string cut(name.substr(0, kNameBytes));
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::expected<void, std::string> spawn_named_thread(std::string_view name, std::function<void()> body) {
  try {
    std::thread([name = std::string(name.substr(0, kNameBytes)), body = std::move(body)] {
      name_current_thread(name);
      body();
    }).detach();
  } catch (const std::system_error& e) {
    // std::thread throws std::system_error when no thread can be started.
    return std::unexpected(e.code().message());
  }
  return {};
}

}  // namespace mv::platform
