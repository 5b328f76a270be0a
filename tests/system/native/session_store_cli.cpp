// Drives the session token store and the credential client for the system tests:
//   system_session_store_cli load PROFILE           prints {"token": text or null}
//   system_session_store_cli store PROFILE TOKEN    prints {}
//   system_session_store_cli store-repeat PROFILE CHAR COUNT   stores CHAR repeated COUNT times
//   system_session_store_cli delete PROFILE         prints {}
//   system_session_store_cli entry PROFILE          prints {"service", "user"} or {"entry": null}
//   system_session_store_cli raw-write SERVICE USER SECRET   prints {"result": "ok" or the error}
//   system_session_store_cli raw-read SERVICE USER           prints {"secret"} or {"result": error}
// Arguments are UTF-8 text; "\xNN" escapes in them stand for raw bytes.
#include "platform/credentials.h"
#include "service/session_store.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>

using json = nlohmann::json;
using namespace mv;

namespace {

std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

const char* name(platform::CredentialError e) {
  switch (e) {
    case platform::CredentialError::NoEntry:
      return "NoEntry";
    case platform::CredentialError::Invalid:
      return "Invalid";
    case platform::CredentialError::Unavailable:
      return "Unavailable";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OPERATION ARGS...\n", argv[0]);
    return 2;
  }
  const std::string op = argv[1];
  auto arg = [&](int i) { return i < argc ? unescape(argv[i]) : std::string(); };
  json out = json::object();
  if (op == "load") {
    auto token = service::load_session_token(arg(2));
    out["token"] = token ? json(*token) : json(nullptr);
  } else if (op == "store") {
    service::store_session_token(arg(2), arg(3));
  } else if (op == "store-repeat") {
    std::string token;
    const std::string unit = arg(3);
    for (long i = 0, n = std::stol(arg(4)); i < n; ++i) token += unit;
    service::store_session_token(arg(2), token);
  } else if (op == "delete") {
    service::delete_session_token(arg(2));
  } else if (op == "entry") {
    auto entry = service::session_entry(arg(2));
    out = entry ? json{{"service", entry->service}, {"user", entry->user}} : json{{"entry", nullptr}};
  } else if (op == "raw-write" || op == "raw-read") {
    auto entry = platform::make_credential_entry(arg(2), arg(3));
    if (!entry) {
      out["result"] = name(entry.error());
    } else if (op == "raw-write") {
      auto r = platform::write_credential(*entry, arg(4));
      out["result"] = r ? "ok" : name(r.error());
    } else {
      auto r = platform::read_credential(*entry);
      if (r)
        out["secret"] = *r;
      else
        out["result"] = name(r.error());
    }
  } else {
    std::fprintf(stderr, "unknown operation %s\n", op.c_str());
    return 2;
  }
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  return 0;
}
