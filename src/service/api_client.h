#pragma once
// The client of the community's web service: account check, room tokens, the
// browser sign-in's two calls and sign-out. Every call blocks; run it on a job thread.

#include "platform/http.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mv::service {

// How a call failed, in the order the panel tells them apart.
struct ApiError {
  enum class Kind { Unauthorized, Forbidden, RateLimited, Network };
  Kind kind = Kind::Network;
  std::string text;  // Forbidden only: the service's reason

  static ApiError unauthorized() { return {Kind::Unauthorized, {}}; }
  static ApiError forbidden(std::string text) { return {Kind::Forbidden, std::move(text)}; }
  static ApiError rate_limited() { return {Kind::RateLimited, {}}; }
  static ApiError network() { return {Kind::Network, {}}; }
  bool operator==(const ApiError&) const = default;
};

// The account check's answer; read from JSON as a record.
struct Me {
  bool allowed = false;
  std::optional<std::string> reason;  // the denial reason code
  bool operator==(const Me&) const = default;
};

// The room-token answer: the voice room's access token and the media server's URL.
struct RoomTokenAnswer {
  std::string token;
  std::string url;
  bool operator==(const RoomTokenAnswer&) const = default;
};

struct JsonValue;
bool read_json(const JsonValue& value, Me& me);
bool read_json(const JsonValue& value, RoomTokenAnswer& answer);

// Copied freely; the copies share one HTTPS client.
struct ApiClient {
  std::string base;  // without trailing '/'
  platform::HttpClient agent;

  static ApiClient create(std::string_view base_url);
};

// GET base + path with the bearer token; the answer of a status below 400.
std::expected<platform::HttpResponse, ApiError> get_authorized(const ApiClient& client, std::string_view path,
                                                               std::string_view session_token);

ApiError map_http_error(const platform::HttpFailure& failure);

std::expected<Me, ApiError> fetch_me(const ApiClient& client, std::string_view session_token);

std::expected<RoomTokenAnswer, ApiError> fetch_room_token(const ApiClient& client, std::string_view session_token,
                                                          std::string_view room, bool listen);

// Starts the Discord sign-in whose callback leads to the loopback listener on port;
// gives the URL of the page to open in the browser.
std::expected<std::string, ApiError> start_social_sign_in(const ApiClient& client, std::string_view nonce,
                                                          std::uint16_t port);

// Trades a one-time token for the session token.
std::expected<std::string, ApiError> verify_one_time_token(const ApiClient& client, std::string_view one_time_token);

// Ends the session on the service; every answer and failure is ignored.
void sign_out(const ApiClient& client, std::string_view session_token);

}  // namespace mv::service
