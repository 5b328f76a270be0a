#pragma once
// Browser sign-in: a loopback listener receives the service's callback and the
// one-time token in it is traded for the session token.

#include "service/api_client.h"

#include <atomic>
#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mv::service {

struct SignInError {
  enum class Kind { Cancelled, Failed, Message };
  Kind kind = Kind::Failed;
  std::string text;  // Message only: the reason code

  static SignInError cancelled() { return {Kind::Cancelled, {}}; }
  static SignInError failed() { return {Kind::Failed, {}}; }
  static SignInError message(std::string text) { return {Kind::Message, std::move(text)}; }
  bool operator==(const SignInError&) const = default;
};

inline constexpr std::chrono::seconds kSignInWaitLimit{300};
inline constexpr std::size_t kErrorCodeLimit = 40;

// Blocks until the browser arrives with the right nonce, the cancel flag is set or
// the wait limit after opening the browser passes. Gives the session token.
std::expected<std::string, SignInError> sign_in(const ApiClient& client, const std::atomic<bool>& cancel);

// 36 characters of the URL-safe base64 alphabet from 18 random bytes; none when the
// system's random source fails.
std::optional<std::string> make_nonce();
// The nonce text of 18 given bytes: for each byte b, alphabet[b % 64] then alphabet[b / 4].
std::string nonce_text(std::span<const std::byte> bytes);

// The query of a "/auth" request from the request line that a connection sent (as read
// by the loopback listener: up to its first line end, or to the end of its stream), or none.
std::optional<std::string> read_callback_query(std::string_view request_line);

// The raw value of the first name=value piece of the query with that name.
std::optional<std::string_view> query_param(std::string_view query, std::string_view name);

// Form decoding: %XX escapes and '+' as a space; invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view raw);

// Keeps ASCII letters, digits and '_', at most limit of them.
std::string sanitize_error_code(std::string_view raw, std::size_t limit);

// The one reply of a served connection: a 200 answer with the body as an HTML page.
std::string html_page_reply(std::string_view body);

extern const std::string_view kRefusalPage;
extern const std::string_view kSuccessPage;

// sign_in with the given wait for the browser instead of the usual one.
std::expected<std::string, SignInError> sign_in_within(const ApiClient& client, const std::atomic<bool>& cancel,
                                                       std::chrono::milliseconds wait_limit);

}  // namespace mv::service
