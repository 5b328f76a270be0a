/*
 * Implements the web service's calls. Each call builds a URL from the client's base and a path,
 * sends it through the shared HTTP client and reads the answer body as a JSON record. Failed
 * requests and error statuses become an ApiError through map_http_error, and a body that does not
 * fit its record counts as a network failure. Sign-in takes two calls in order:
 * start_social_sign_in gives the browser page, and the one-time token that the callback brings
 * back goes to verify_one_time_token, which returns the session token used as the bearer on the
 * other calls.
 */
#include "service/api_client.h"

#include "service/json_read.h"
#include "service/json_write.h"
#include "service/unicode_text.h"

#include <algorithm>

namespace mv::service {

// Only allowed must be present; a missing or null reason leaves none.
bool read_json(const JsonValue& value, Me& me) {
  RecordReader record(value);
  record.required("allowed", me.allowed);
  record.optional("reason", me.reason);
  return record.finish();
}

bool read_json(const JsonValue& value, RoomTokenAnswer& answer) {
  RecordReader record(value);
  record.required("token", answer.token);
  record.required("url", answer.url);
  return record.finish();
}

namespace {

constexpr std::string_view kUserAgent = "marovane-radio/0.1.0";
constexpr std::string_view kJson = "application/json";

// The sign-in start's answer: the page to open in the browser.
struct SignInStartAnswer {
  std::string url;
};

// The token check's answer and the session inside it.
struct Session {
  std::string token;
};
struct TokenCheckAnswer {
  Session session;
};

// The body of a 403 answer.
struct ErrorBody {
  // Optional, so a 403 body without an error member still reads and falls back to the generic
  // reason.
  std::optional<std::string> error;
};

bool read_json(const JsonValue& value, SignInStartAnswer& answer) {
  RecordReader record(value);
  record.required("url", answer.url);
  return record.finish();
}

bool read_json(const JsonValue& value, Session& session) {
  RecordReader record(value);
  record.required("token", session.token);
  return record.finish();
}

bool read_json(const JsonValue& value, TokenCheckAnswer& answer) {
  RecordReader record(value);
  record.required("session", answer.session);
  return record.finish();
}

bool read_json(const JsonValue& value, ErrorBody& body) {
  RecordReader record(value);
  record.optional("error", body.error);
  return record.finish();
}

// Any parse or shape failure becomes a network error, and the parser's diagnostic text is dropped.
template <class T>
std::expected<T, ApiError> read_answer(std::string_view body) {
  auto record = read_json_record<T>(body);
  if (!record) return std::unexpected(ApiError::network());
  return std::move(*record);
}

platform::HttpHeader bearer(std::string_view token) { return {"Authorization", "Bearer " + std::string(token)}; }

std::expected<platform::HttpResponse, ApiError> post_json(const ApiClient& client, std::string_view path,
                                                          platform::HttpHeaders headers, std::string body) {
  // Content-Type is appended after the caller's headers, so every POST sends its body as JSON.
  headers.push_back({"Content-Type", std::string(kJson)});
  auto response = client.agent.request("POST", client.base + std::string(path), headers, body);
  if (!response) return std::unexpected(map_http_error(response.error()));
  return std::move(*response);
}

// Only visible ASCII and tab pass, so a header with any control or non-ASCII byte is rejected
// whole rather than cut down.
bool printable_or_tab(char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }

// The first "set-auth-token" header's value, when it is usable text.
std::optional<std::string> auth_token_header(const platform::HttpHeaders& headers) {
  const platform::HttpHeader* header = platform::find_header(headers, "set-auth-token");
  if (!header || !std::ranges::all_of(header->value, printable_or_tab)) return std::nullopt;
  // Surrounding white space is trimmed, so a value of only spaces and tabs comes back empty, and
  // the caller treats that as no header.
  return std::string(trim_white_space(header->value));
}

}  // namespace

ApiClient ApiClient::create(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  platform::HttpOptions options;
  options.user_agent = std::string(kUserAgent);
  options.connect_timeout = std::chrono::seconds(6);
  options.overall_timeout = std::chrono::seconds(15);
  options.max_redirects = 5;
  return ApiClient{std::string(base_url), platform::HttpClient(std::move(options))};
}

ApiError map_http_error(const platform::HttpFailure& failure) {
  // Only a status answer can be told apart; every other failure kind, and a status failure that
  // carries no status, counts as a network error.
  if (failure.kind != platform::HttpFailureKind::Status || !failure.status) return ApiError::network();
  switch (*failure.status) {
    case 401:
      return ApiError::unauthorized();
    case 429:
      return ApiError::rate_limited();
    case 403: {
      // The 403 body may name the reason; a body that is unreadable or has no error member gives
      // the text "forbidden".
      auto body = read_json_record<ErrorBody>(failure.body.value_or(""));
      if (body && body->error) return ApiError::forbidden(std::move(*body->error));
      return ApiError::forbidden("forbidden");
    }
    default:
      return ApiError::network();
  }
}

std::expected<platform::HttpResponse, ApiError> get_authorized(const ApiClient& client, std::string_view path,
                                                               std::string_view session_token) {
  auto response = client.agent.request("GET", client.base + std::string(path), {bearer(session_token)});
  if (!response) return std::unexpected(map_http_error(response.error()));
  return std::move(*response);
}

std::expected<Me, ApiError> fetch_me(const ApiClient& client, std::string_view session_token) {
  auto response = get_authorized(client, "/api/me", session_token);
  if (!response) return std::unexpected(response.error());
  return read_answer<Me>(response->body);
}

std::expected<RoomTokenAnswer, ApiError> fetch_room_token(const ApiClient& client, std::string_view session_token,
                                                          std::string_view room, bool listen) {
  // listen is sent as 1 or 0; for room "a" with listen true, the path is
  // /api/radio/token?room=a&listen=1.
  auto response = get_authorized(
      client, "/api/radio/token?room=" + std::string(room) + "&listen=" + (listen ? "1" : "0"), session_token);
  if (!response) return std::unexpected(response.error());
  return read_answer<RoomTokenAnswer>(response->body);
}

std::expected<std::string, ApiError> start_social_sign_in(const ApiClient& client, std::string_view nonce,
                                                          std::uint16_t port) {
  // The same URL serves as both the success and the error callback, so the loopback listener gets
  // either outcome; nonce "n" and port 5000 give base + "/native/handoff?nonce=n&port=5000".
  const std::string callback =
      client.base + "/native/handoff?nonce=" + std::string(nonce) + "&port=" + std::to_string(port);
  JsonWriter body(JsonLayout::Compact);
  body.begin_object()
      .key("provider")
      .string("discord")
      .key("callbackURL")
      .string(callback)
      .key("errorCallbackURL")
      .string(callback)
      .key("disableRedirect")
      .boolean(true)
      .end_object();
  // No bearer header is sent, as no session exists yet; with disableRedirect set, the page URL is
  // read from the JSON answer.
  auto response = post_json(client, "/api/auth/sign-in/social", {}, std::move(body).take());
  if (!response) return std::unexpected(response.error());
  auto answer = read_answer<SignInStartAnswer>(response->body);
  if (!answer) return std::unexpected(answer.error());
  return std::move(answer->url);
}

std::expected<std::string, ApiError> verify_one_time_token(const ApiClient& client, std::string_view one_time_token) {
  JsonWriter body(JsonLayout::Compact);
  body.begin_object().key("token").string(one_time_token).end_object();
  auto response = post_json(client, "/api/auth/one-time-token/verify", {}, std::move(body).take());
  if (!response) return std::unexpected(response.error());
  // A non-empty set-auth-token header takes precedence; only when it is missing or empty must the
  // body hold session.token.
  if (auto header = auth_token_header(response->headers); header && !header->empty()) return std::move(*header);
  auto answer = read_answer<TokenCheckAnswer>(response->body);
  if (!answer) return std::unexpected(answer.error());
  return std::move(answer->session.token);
}

void sign_out(const ApiClient& client, std::string_view session_token) {
  (void)post_json(client, "/api/auth/sign-out", {bearer(session_token)}, "{}");
}

}  // namespace mv::service
