/*
 * Runs the browser sign-in. sign_in_within opens a loopback listener and makes a random nonce. It
 * passes the nonce and the listener's port to start_social_sign_in, then opens the page it gives
 * in the browser. It then polls the listener in kPoll steps until one of four things ends it: the
 * cancel flag, the wait limit, a failed launch, or a callback. Each connection gets one HTML
 * reply. Only an "/auth" callback carrying the same nonce reaches serve, which trades its one-time
 * token for the session token or reports the error the callback carries.
 */
#include "service/sign_in.h"

#include "platform/launcher.h"
#include "platform/loopback_listener.h"
#include "platform/random.h"
#include "service/unicode_text.h"

#include <array>
#include <utility>

namespace mv::service {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// How long the wait loop may go without looking at the cancel flag and the clock.
constexpr std::chrono::milliseconds kPoll{100};

// Builds a whole page as one string literal at compile time; the colour and the text must
// themselves be literals to be pasted in.
#define MV_PAGE(colour, text)                                                                             \
  "<!doctype html><meta charset=utf-8><title>Radio</title><body style=\"background:#0b0d0c;color:" colour \
  ";font-family:Consolas,monospace;display:flex;align-items:center;justify-content:center;height:100vh;"  \
  "margin:0\"><div>" text "</div>"

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using Outcome = std::expected<std::string, SignInError>;

// The reply to a request that does not end the sign-in: an empty page for anything but
// the callback, the refusal page for a callback without this sign-in's nonce. None for
// the callback with the nonce.
std::optional<std::string> reply_without_ending(const std::optional<std::string>& request_line,
                                                std::string_view nonce) {
  // No request line, a line that is not UTF-8, or a target other than /auth all get the empty
  // page.
  const auto query = request_line ? read_callback_query(*request_line) : std::nullopt;
  if (!query) return html_page_reply("");
  const auto got_nonce = query_param(*query, "nonce");
  // An /auth request with no query, no nonce or a different nonce gets the refusal page, but the
  // wait goes on.
  if (!got_nonce || *got_nonce != nonce) return html_page_reply(kRefusalPage);
  return std::nullopt;
}

// Answers one client of the listener. A value ends the sign-in.
std::optional<Outcome> serve(const ApiClient& client, platform::LoopbackLineListener& listener,
                             const platform::ClientLine& request, std::string_view nonce) {
  if (auto bytes = reply_without_ending(request.line, nonce)) {
    listener.answer(request.client, *bytes);
    return std::nullopt;
  }
  const auto reply = [&](std::string_view body) { listener.answer(request.client, html_page_reply(body)); };
  const auto query = read_callback_query(*request.line);
  if (const auto error = query_param(*query, "error")) {
    reply(kRefusalPage);
    // The service's error code is cut down to letters, digits and '_', at most kErrorCodeLimit of
    // them, before it reaches the caller.
    return std::unexpected(SignInError::message(sanitize_error_code(*error, kErrorCodeLimit)));
  }
  if (const auto token = query_param(*query, "token")) {
    auto session = verify_one_time_token(client, percent_decode(*token));
    if (session) {
      reply(kSuccessPage);
      return std::move(*session);
    }
    reply(kRefusalPage);
    // Only a Forbidden answer passes its text on. Any other failure, and a callback with neither
    // error nor token, becomes "login_failed".
    if (session.error().kind == ApiError::Kind::Forbidden)
      return std::unexpected(SignInError::message(std::move(session.error().text)));
    return std::unexpected(SignInError::message("login_failed"));
  }
  reply(kRefusalPage);
  return std::unexpected(SignInError::message("login_failed"));
}

}  // namespace

const std::string_view kRefusalPage = MV_PAGE("#ff6b5b", "SIN ACCESO &mdash; vuelve a la radio.");
// The literal is split after each \x escape because a hex escape runs on through every following
// hex digit, and 'A' and 'a' are hex digits.
const std::string_view kSuccessPage = MV_PAGE("#7cff8a",
                                              "SE\xC3\x91"
                                              "AL ESTABLECIDA &mdash; ya puedes cerrar esta pesta\xC3\xB1"
                                              "a.");
#undef MV_PAGE

std::string nonce_text(std::span<const std::byte> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::byte b : bytes) {
    // Each byte gives two characters, both indexes below 64: 0 gives "AA", 65 gives "B" then "Q",
    // and 255 gives "__".
    const auto v = std::to_integer<unsigned>(b);
    out += kAlphabet[v % 64];
    out += kAlphabet[v / 4];
  }
  return out;
}

std::optional<std::string> make_nonce() {
  std::array<std::byte, 18> bytes{};
  if (!platform::fill_random(bytes)) return std::nullopt;
  return nonce_text(bytes);
}

std::optional<std::string> read_callback_query(std::string_view request_line) {
  if (!is_valid_utf8(request_line)) return std::nullopt;
  // The second word of the request line is the target.
  if (next_word(request_line).empty()) return std::nullopt;
  const std::string_view target = next_word(request_line);
  if (target.empty()) return std::nullopt;
  const auto question = target.find('?');
  if (target.substr(0, question) != "/auth") return std::nullopt;
  if (question == std::string_view::npos) return std::string();
  return std::string(target.substr(question + 1));
}

std::optional<std::string_view> query_param(std::string_view query, std::string_view name) {
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // A piece without '=' never matches. In "a=1&nonce=xy&nonce=z", the name nonce gives "xy", the
    // first match.
    if (const auto eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == name)
      return piece.substr(eq + 1);
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::string percent_decode(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // A '%' needs two hex digits after it, or it stays as it is: "%41b+c" gives "Ab c", while "%4"
    // is kept unchanged.
    if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else if (c == '+') {
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  return to_valid_utf8(bytes);
}

std::string sanitize_error_code(std::string_view raw, std::size_t limit) {
  std::string out;
  for (char c : raw) {
    if (out.size() >= limit) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') out += c;
  }
  return out;
}

std::string html_page_reply(std::string_view body) {
  // Content-Length is the body's byte count, and Connection: close tells the browser that the
  // connection ends after this reply.
  std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";
  reply += body;
  return reply;
}

std::expected<std::string, SignInError> sign_in_within(const ApiClient& client, const std::atomic<bool>& cancel,
                                                       std::chrono::milliseconds wait_limit) {
  // The listener comes first because its port is passed to start_social_sign_in.
  auto listener = platform::LoopbackLineListener::open();
  if (!listener) return std::unexpected(SignInError::failed());

  const auto nonce = make_nonce();
  if (!nonce) return std::unexpected(SignInError::failed());
  const auto page = start_social_sign_in(client, *nonce, listener->port());
  if (!page) return std::unexpected(SignInError::failed());
  auto browser = platform::open_url(*page);
  if (!browser) return std::unexpected(SignInError::failed());

  // The wait limit counts from here, after the browser was asked to open the page. Running past it
  // is reported as a cancel, the same as the flag.
  const auto start = Clock::now();
  while (true) {
    if (cancel.load()) return std::unexpected(SignInError::cancelled());
    if (Clock::now() - start > wait_limit) return std::unexpected(SignInError::cancelled());
    // A launcher that could not open the page ends the wait: no callback is coming.
    if (browser->state() == platform::UrlLaunch::State::Failed) return std::unexpected(SignInError::failed());
    // Requests that do not end the sign-in are answered as soon as their line is in, so
    // that they leave their place to the browser's callback.
    auto request = listener->next(kPoll, [&](const std::optional<std::string>& line) {
      return reply_without_ending(line, *nonce);
    });
    // No value from next ends the sign-in as failed. A value holding no request means the poll
    // passed empty, and the loop checks the flag and the clock again.
    if (!request) return std::unexpected(SignInError::failed());
    if (!*request) continue;
    if (auto outcome = serve(client, *listener, **request, *nonce)) return std::move(*outcome);
  }
}

std::expected<std::string, SignInError> sign_in(const ApiClient& client, const std::atomic<bool>& cancel) {
  return sign_in_within(client, cancel, kSignInWaitLimit);
}

}  // namespace mv::service
