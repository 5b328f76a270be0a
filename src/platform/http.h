#pragma once
// A small blocking HTTP(S) client on libcurl.
//
// Every copy of an HttpClient shares DNS answers and TLS sessions (the two caches that
// libcurl supports sharing between threads), and every copy may be used from several
// threads at once. Connections are never shared: each request has its own and closes
// it when it ends. Only https URLs are fetched, and plain http only from a loopback
// host. Redirects are followed by the client itself: the Authorization header never
// reaches a redirect target, https never leads to http, and a request body is re-sent
// only to the same origin. No proxy is ever used; server certificates are verified
// against the system's CA bundle. Answers are read into memory only up to a cap.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mv::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // in the order received, of the final response
  std::string body;
};

enum class HttpFailureKind {
  InvalidRequest,    // malformed URL, unsupported scheme, plain http to a remote host, bad header
  Resolve,           // name resolution failed
  Connect,           // connection refused or unreachable
  Timeout,           // connect or overall time-out
  Tls,               // handshake or certificate failure
  TooManyRedirects,  // more redirects than allowed
  UnsafeRedirect,    // a redirect from https to http, or one that would re-send the body elsewhere
  TooLarge,          // an answer's headers or body above the client's caps
  Transport,         // any other failure while sending or receiving
  Aborted,           // a streaming callback asked to stop
  Status,            // the server answered with a status of 400 or more
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Transport;
  std::string text;
  // Set only for kind Status: the answer's status, headers and body.
  std::optional<long> status;
  std::optional<std::string> body;
  HttpHeaders headers;
};

struct HttpOptions {
  std::optional<std::string> user_agent;  // none: no User-Agent header
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(6)};
  std::chrono::milliseconds overall_timeout{std::chrono::seconds(15)};
  int max_redirects = 5;
  // The most body bytes that request() keeps, and that any error or redirect answer may
  // carry. A larger answer ends the transfer at once. stream_get's delivered body is
  // bounded by its receiver instead.
  std::size_t max_body_bytes = std::size_t{1} << 20;
};

// What a streaming GET learns before the body.
struct HttpStreamHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  HttpHeaders headers;
};

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});

  // Sends one request and reads the whole answer. A status of 400 or more comes
  // back as a failure of kind Status that carries the status and the body.
  std::expected<HttpResponse, HttpFailure> request(std::string_view method, std::string_view url,
                                                   const HttpHeaders& headers = {}, std::string_view body = {}) const;

  // A GET whose answer body is handed over in chunks. on_head sees the final
  // response (status below 400) before any chunk; either callback returns false to
  // stop the transfer (a failure of kind Aborted). A status of 400 or more is a
  // failure of kind Status, as for request(), and reaches neither callback.
  using OnHead = std::function<bool(const HttpStreamHead&)>;
  using OnChunk = std::function<bool(std::span<const std::byte>)>;
  std::expected<HttpStreamHead, HttpFailure> stream_get(std::string_view url, const HttpHeaders& headers,
                                                        const OnHead& on_head, const OnChunk& on_chunk) const;

  const HttpOptions& options() const { return options_; }

  struct Shared;

 private:
  HttpOptions options_;
  std::shared_ptr<Shared> shared_;
};

// The text of a failure kind, for tests and diagnostics.
std::string_view to_string(HttpFailureKind kind);

// The first header with that name, compared without regard to ASCII case; null when none.
const HttpHeader* find_header(const HttpHeaders& headers, std::string_view name);

// Where a URL leads: scheme, host and port, as libcurl reads them.
struct HttpOrigin {
  std::string scheme;  // "http" or "https"
  std::string host;
  std::string port;
  bool operator==(const HttpOrigin&) const = default;
};

// The origin of a URL this client may fetch: an explicit https scheme, or http with a
// loopback host (localhost, 127.0.0.0/8, [::1]). Anything else, a URL without a
// scheme included, is an InvalidRequest failure.
std::expected<HttpOrigin, HttpFailure> fetchable_origin(std::string_view url);

// Whether a redirect from `from` to `to` may be followed when the request body would be
// sent again (`resends_body`): never from https to http, never with a body to another origin.
bool redirect_allowed(const HttpOrigin& from, const HttpOrigin& to, bool resends_body);

}  // namespace mv::platform
