// Runs one update check against the web service at argv[1] (its base URL) and prints its outcome
// as one JSON line: {"result":"none"}, {"result":"error","text":...} or
// {"result":"release","version":...,"notes":...,"url":...,"signature":...}.

#include <cstdio>

#include <nlohmann/json.hpp>

#include "service/update_check.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s BASE_URL\n", argv[0]);
    return 2;
  }
  const auto checked = mv::service::check_update(mv::service::ApiClient::create(argv[1]));
  nlohmann::json out;
  if (!checked) {
    out = {{"result", "error"}, {"text", checked.error()}};
  } else if (!checked->has_value()) {
    out = {{"result", "none"}};
  } else {
    const auto& release = **checked;
    out = {{"result", "release"},
           {"version", release.version},
           {"notes", release.notes},
           {"url", release.url},
           {"signature", release.signature}};
  }
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
