/*
 * Checks ApiClient::create and map_http_error. create strips every trailing slash from the base
 * address, down to an empty string if only slashes are given, and sets the agent's user agent,
 * timeouts and redirect limit. map_http_error turns an HTTP failure into an ApiError. 401 and 429
 * get errors of their own, 403 carries a reason taken from the body, and every other status and
 * every transport failure becomes a network error.
 */
#include "service/api_client.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace mv::service {
namespace {

using platform::HttpFailure;
using platform::HttpFailureKind;

TEST(ApiClient, CreateRemovesEveryTrailingSlash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://radio.example///", "https://radio.example"},
      {"https://radio.example", "https://radio.example"},
      {"https://radio.example/base/", "https://radio.example/base"},
      {"///", ""},
      {"", ""},
  };
  for (const auto& [given, base] : cases) EXPECT_EQ(ApiClient::create(given).base, base) << given;
  // The agent options do not depend on the base, so a bare x is enough to read them.
  const auto client = ApiClient::create("x");
  EXPECT_EQ(client.agent.options().user_agent, "marovane-radio/0.1.0");
  EXPECT_EQ(client.agent.options().connect_timeout, std::chrono::seconds(6));
  EXPECT_EQ(client.agent.options().overall_timeout, std::chrono::seconds(15));
  EXPECT_EQ(client.agent.options().max_redirects, 5);
}

// Builds a Status-kind failure carrying an HTTP code and a response body, so each case below fits
// on one line.
HttpFailure status(long code, std::string body) {
  HttpFailure f;
  f.kind = HttpFailureKind::Status;
  f.status = code;
  f.body = std::move(body);
  return f;
}

// For 403 the reason is the body's error member or the first element of a positional array, and an
// empty string is kept as given. Null, a missing member, text after the JSON value, HTML and an
// empty body all fall back to the word forbidden.
TEST(ApiClient, MapHttpError) {
  const std::vector<std::pair<HttpFailure, ApiError>> cases = {
      {status(401, R"({"error":"x"})"), ApiError::unauthorized()},
      {status(429, "{"), ApiError::rate_limited()},
      {status(403, R"({"error":"banned"})"), ApiError::forbidden("banned")},
      {status(403, R"({"error":""})"), ApiError::forbidden("")},
      {status(403, R"({"error":null})"), ApiError::forbidden("forbidden")},
      {status(403, R"({})"), ApiError::forbidden("forbidden")},
      {status(403, R"(["positional"])"), ApiError::forbidden("positional")},
      {status(403, R"({"error":"a"} x)"), ApiError::forbidden("forbidden")},
      {status(403, "<html>"), ApiError::forbidden("forbidden")},
      {status(403, ""), ApiError::forbidden("forbidden")},
      {status(404, ""), ApiError::network()},
      {status(500, ""), ApiError::network()},
      {status(503, ""), ApiError::network()},
      {HttpFailure{HttpFailureKind::Timeout, "t", {}, {}, {}}, ApiError::network()},
      {HttpFailure{HttpFailureKind::Connect, "c", {}, {}, {}}, ApiError::network()},
      {HttpFailure{HttpFailureKind::TooManyRedirects, "r", {}, {}, {}}, ApiError::network()},
      {HttpFailure{HttpFailureKind::InvalidRequest, "u", {}, {}, {}}, ApiError::network()},
  };
  for (const auto& [failure, error] : cases)
    EXPECT_EQ(map_http_error(failure), error) << failure.status.value_or(0) << " " << failure.body.value_or("");
}

}  // namespace
}  // namespace mv::service
