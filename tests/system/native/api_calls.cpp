// Runs one web API call against a service and prints its outcome as one JSON line:
//   system_api_calls BASE me TOKEN
//   system_api_calls BASE room TOKEN ROOM 0|1
//   system_api_calls BASE start NONCE PORT
//   system_api_calls BASE verify ONE_TIME_TOKEN
//   system_api_calls BASE signout TOKEN
//   system_api_calls BASE base
// Output: {"ok": value, "ms": elapsed} or {"error": "Unauthorized|Forbidden|RateLimited|Network",
// "text": ..., "ms": elapsed}.
#include "service/api_client.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

using namespace mv::service;
using json = nlohmann::json;

namespace {

std::string kind_name(ApiError::Kind kind) {
  switch (kind) {
    case ApiError::Kind::Unauthorized:
      return "Unauthorized";
    case ApiError::Kind::Forbidden:
      return "Forbidden";
    case ApiError::Kind::RateLimited:
      return "RateLimited";
    case ApiError::Kind::Network:
      return "Network";
  }
  return "?";
}

json error_json(const ApiError& e) { return {{"error", kind_name(e.kind)}, {"text", e.text}}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BASE OPERATION ARGS...\n", argv[0]);
    return 2;
  }
  const ApiClient client = ApiClient::create(argv[1]);
  const std::string op = argv[2];
  auto arg = [&](int i) { return i < argc ? std::string(argv[i]) : std::string(); };
  const auto start = std::chrono::steady_clock::now();
  json out;
  if (op == "base") {
    out = {{"ok", client.base}};
  } else if (op == "me") {
    auto r = fetch_me(client, arg(3));
    out = r ? json{{"ok", {{"allowed", r->allowed}, {"reason", r->reason ? json(*r->reason) : json(nullptr)}}}}
            : error_json(r.error());
  } else if (op == "room") {
    auto r = fetch_room_token(client, arg(3), arg(4), arg(5) == "1");
    out = r ? json{{"ok", {{"token", r->token}, {"url", r->url}}}} : error_json(r.error());
  } else if (op == "start") {
    auto r = start_social_sign_in(client, arg(3), static_cast<std::uint16_t>(std::stoul(arg(4))));
    out = r ? json{{"ok", *r}} : error_json(r.error());
  } else if (op == "verify") {
    auto r = verify_one_time_token(client, arg(3));
    out = r ? json{{"ok", *r}} : error_json(r.error());
  } else if (op == "signout") {
    sign_out(client, arg(3));
    out = {{"ok", nullptr}};
  } else {
    std::fprintf(stderr, "unknown operation %s\n", op.c_str());
    return 2;
  }
  out["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  return 0;
}
