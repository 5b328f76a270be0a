// Runs one browser sign-in against a service and prints its outcome as one JSON line:
//   system_sign_in_run BASE [--limit-ms N] [--cancel-after-ms N] [--cancel-before]
// Output: {"token": ..., "ms": ...} or {"error": "Cancelled|Failed|Message", "text": ..., "ms": ...},
// where ms counts from the start of the call (or, with --cancel-after-ms, from the cancel).
#include "service/sign_in.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

using namespace mv::service;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BASE [--limit-ms N] [--cancel-after-ms N] [--cancel-before]\n", argv[0]);
    return 2;
  }
  const ApiClient client = ApiClient::create(argv[1]);
  std::chrono::milliseconds limit = kSignInWaitLimit;
  long cancel_after = -1;
  std::atomic<bool> cancel{false};
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--limit-ms" && i + 1 < argc)
      limit = std::chrono::milliseconds(std::stol(argv[++i]));
    else if (a == "--cancel-after-ms" && i + 1 < argc)
      cancel_after = std::stol(argv[++i]);
    else if (a == "--cancel-before")
      cancel = true;
  }
  std::atomic<Clock::rep> cancelled_at{0};
  std::thread canceller;
  if (cancel_after >= 0)
    canceller = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(cancel_after));
      cancelled_at = Clock::now().time_since_epoch().count();
      cancel = true;
    });
  const auto start = Clock::now();
  auto result = sign_in_within(client, cancel, limit);
  const auto end = Clock::now();
  if (canceller.joinable()) canceller.join();
  const auto from = cancelled_at.load() ? Clock::time_point(Clock::duration(cancelled_at.load())) : start;
  json out;
  if (result) {
    out = {{"token", *result}};
  } else {
    const char* kind = result.error().kind == SignInError::Kind::Cancelled ? "Cancelled"
                       : result.error().kind == SignInError::Kind::Failed  ? "Failed"
                                                                           : "Message";
    out = {{"error", kind}, {"text", result.error().text}};
  }
  out["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(end - from).count();
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  return 0;
}
