#pragma once
// A small blocking HTTP(S) client on libcurl.
//
// Every copy of an HttpClient shares one set of connections, DNS answers and TLS
// sessions, and every copy may be used from several threads at once. Redirects are
// followed by the client itself so that the Authorization header never reaches a
// redirect target; no proxy is ever used; server certificates are verified against
// the system's CA bundle.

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
  InvalidRequest,    // malformed URL, unsupported scheme, bad header
  Resolve,           // name resolution failed
  Connect,           // connection refused or unreachable
  Timeout,           // connect or overall time-out
  Tls,               // handshake or certificate failure
  TooManyRedirects,  // more redirects than allowed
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

}  // namespace mv::platform
