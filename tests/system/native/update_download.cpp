// Runs one update download: argv[1] the web service's base URL, argv[2] the release
// as JSON ({"version","url","signature"}), argv[3] the trusted public key (base64),
// or "--built-in-key" for the key this build trusts.
// Prints one JSON line per report: {"progress":f} ... then {"path":...} or
// {"error":"<debug text>"}.

#include <cstdio>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/update_download.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s BASE_URL RELEASE_JSON PUBLIC_KEY\n", argv[0]);
    return 2;
  }
  const auto given = nlohmann::json::parse(argv[2]);
  mv::service::Release release;
  release.version = given.value("version", "");
  release.url = given.value("url", "");
  release.signature = given.value("signature", "");

  int results = 0;
  mv::service::UpdateReports reports;
  reports.progress = [](float fraction) { std::printf("%s\n", nlohmann::json{{"progress", fraction}}.dump().c_str()); };
  reports.result = [&](mv::service::UpdateResult result) {
    ++results;
    const auto out = result ? nlohmann::json{{"path", result->string()}}
                            : nlohmann::json{{"error", mv::service::debug_text(result.error())}};
    std::printf("%s\n", out.dump().c_str());
  };
  if (std::string_view(argv[3]) == "--built-in-key") {
    mv::service::download_update(mv::service::ApiClient::create(argv[1]), release, reports);
  } else {
    mv::service::download_update(argv[1], release, reports, argv[3]);
  }
  return results == 1 ? 0 : 1;
}
