/*
 * Sends HTTP requests through libcurl and follows redirects by hand, one transfer per hop.
 * request() and stream_get() build a Request and hand it to run(), which checks the method,
 * headers and URL before any network work, then calls perform() once per hop with a fresh Hop.
 * perform() sets up a new easy handle whose header and body callbacks write into that Hop while
 * curl_easy_perform runs; headers_complete() chooses, per answer, whether the body is collected,
 * discarded as a redirect body, or delivered to the caller. After each hop, run() reads the Hop's
 * flags to choose between a failure, the next redirect, or the result. Shared holds one libcurl
 * share handle, guarded by mutexes, that every copy of a client uses.
 */
#include "platform/http.h"

#include "platform/ascii_text.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>

namespace mv::platform {

namespace {

using Clock = std::chrono::steady_clock;

// All header lines of one answer together; libcurl bounds only each single line.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

// Both Shared's constructor and fetchable_origin call this, so whichever runs first does the
// global init, exactly once per process.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Strips spaces and tabs at both ends, and CR and LF at the end as well, because header lines
// arrive with their line ending: "  text/html\r\n" becomes "text/html".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The HTTP token characters; both method names and header names must consist only of these.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A CR, LF or NUL in a value could end the header line early and start another line in the
// request.
bool valid_header(const HttpHeader& h) {
  if (h.name.empty() || !std::ranges::all_of(h.name, is_token_char)) return false;
  return std::ranges::none_of(h.value, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// libcurl reports both connect and overall time-outs as CURLE_OPERATION_TIMEDOUT; any code not
// listed here becomes Transport.
HttpFailureKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return HttpFailureKind::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
      return HttpFailureKind::Resolve;
    case CURLE_COULDNT_CONNECT:
      return HttpFailureKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailureKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
      return HttpFailureKind::Tls;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpFailureKind::TooManyRedirects;
    default:
      return HttpFailureKind::Transport;
  }
}

HttpFailure failure(HttpFailureKind kind, std::string text) {
  HttpFailure f;
  f.kind = kind;
  f.text = std::move(text);
  return f;
}

// 300 and 304 are not in this set, so such answers are taken as final answers and returned as
// successes.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What happens to the body of the response being read.
enum class BodyMode { Collect, Discard, Deliver };

// Per-hop state shared by perform, both callbacks and run: run sets the inputs, and the callbacks
// fill the outputs during curl_easy_perform. Each redirect hop gets a new Hop, so nothing carries
// over between hops.
struct Hop {
  // Inputs.
  bool streaming = false;
  bool may_redirect = false;
  // Null for request(); before each call, both pointers are checked for null and for an empty
  // std::function.
  const HttpClient::OnHead* on_head = nullptr;
  const HttpClient::OnChunk* on_chunk = nullptr;
  std::size_t max_body_bytes = 0;
  // Set by perform so that headers_complete can ask libcurl for the status and the announced
  // length.
  CURL* easy = nullptr;
  // Outputs.
  long status = 0;
  HttpHeaders headers;
  std::string body;
  BodyMode mode = BodyMode::Collect;
  // Set when a callback returned false; run needs it to tell Aborted apart from libcurl's own
  // failure for the stopped transfer.
  bool aborted = false;
  bool too_large = false;
  // Counts every header line of the hop, status lines and interim 1xx blocks included.
  std::size_t header_bytes = 0;
  // Bytes of a redirect answer's body, thrown away but still counted against max_body_bytes.
  std::size_t discarded_bytes = 0;
  // Filled only in Deliver mode; stream_get returns it.
  HttpStreamHead head;
};

// Stops the transfer because the answer outgrew a cap.
bool refuse_size(Hop& hop) {
  // Always returns false, so a caller's `refuse_size(hop) ? n : 0` returns 0 and libcurl stops the
  // transfer; the flag lets run report TooLarge instead of a write error.
  hop.too_large = true;
  return false;
}

bool has_location(const HttpHeaders& headers) { return find_header(headers, "location") != nullptr; }

// libcurl gives -1 when no length was announced, for example a chunked body; that case and a
// failed query both yield nullopt.
std::optional<std::uint64_t> announced_length(CURL* easy) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    return static_cast<std::uint64_t>(length);
  return std::nullopt;
}

// Decides what to do with the body once a response's headers are complete.
bool headers_complete(Hop& hop) {
  long status = 0;
  curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
  hop.status = status;
  if (status >= 100 && status < 200) {  // interim answer: the real one follows
    // Drops the interim block's headers so they do not mix with the final answer's.
    hop.headers.clear();
    return true;
  }
  const auto length = announced_length(hop.easy);
  // A redirect status without a Location header is not followed: its body is collected, and run
  // returns it as an ordinary answer.
  if (hop.may_redirect && is_redirect_status(status) && has_location(hop.headers)) {
    hop.mode = BodyMode::Discard;
  } else if (!hop.streaming || status >= 400) {
    hop.mode = BodyMode::Collect;
  } else {
    hop.mode = BodyMode::Deliver;
  }
  // An announced body above the cap is refused before a byte of it is read.
  if (hop.mode != BodyMode::Deliver) return !(length && *length > hop.max_body_bytes) || refuse_size(hop);
  // In Deliver mode the announced length is not compared with the cap: with a 1 MiB cap, a
  // 2000000-byte Content-Length is refused in Collect mode but only passed on to on_head here.
  hop.head.status = status;
  hop.head.headers = hop.headers;
  hop.head.content_length = length;
  // A false from on_head stops the transfer before any body byte reaches on_chunk.
  if (hop.on_head && *hop.on_head && !(*hop.on_head)(hop.head)) {
    hop.aborted = true;
    return false;
  }
  return true;
}

// libcurl calls this for each header line of every block, including the status line and the empty
// line that ends the block.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  hop.header_bytes += n;
  // The size check comes before any parsing, so an endless stream of header lines stops once 256
  // KiB have been seen in total.
  if (hop.header_bytes > kMaxHeaderBytes) return refuse_size(hop) ? n : 0;
  std::string_view line(data, n);
  // A status line opens a new block, so only the headers of the last block are kept.
  if (line.starts_with("HTTP/")) {
    hop.headers.clear();
    return n;
  }
  // The empty line that ends a block is where the body mode is decided; a false result aborts
  // before the body starts.
  if (line == "\r\n" || line == "\n") return headers_complete(hop) ? n : 0;
  // A folded continuation line is joined to the previous value with one space.
  if ((line.front() == ' ' || line.front() == '\t') && !hop.headers.empty()) {
    auto& value = hop.headers.back().value;
    value += ' ';
    value += trim(line);
    return n;
  }
  const auto colon = line.find(':');
  // Lines without a colon are skipped.
  if (colon == std::string_view::npos) return n;
  // Names keep their case as received, and repeated names are all kept in order, so find_header
  // returns the first one.
  hop.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  switch (hop.mode) {
    case BodyMode::Discard:
      // A redirect body is counted even though it is dropped, so an endless one still reaches the
      // cap.
      hop.discarded_bytes += n;
      if (hop.discarded_bytes > hop.max_body_bytes) return refuse_size(hop) ? n : 0;
      return n;
    case BodyMode::Collect:
      // Written as a subtraction because body.size() never exceeds the cap, so it cannot wrap:
      // with a cap of 10 and 8 bytes held, a chunk of 3 is refused and a chunk of 2 fits exactly.
      if (n > hop.max_body_bytes - hop.body.size()) return refuse_size(hop) ? n : 0;
      hop.body.append(data, n);
      return n;
    case BodyMode::Deliver:
      if (hop.on_chunk && *hop.on_chunk && !(*hop.on_chunk)(std::span(reinterpret_cast<const std::byte*>(data), n))) {
        hop.aborted = true;
        return 0;
      }
      return n;
  }
  return n;
}

struct Request {
  std::string method;
  std::string url;
  HttpHeaders headers;
  std::string body;
  // True when request() was given a non-empty body; POST sends a body even when this is false.
  bool send_body = false;
};

}  // namespace

// What the copies of one client share. libcurl supports sharing DNS answers and TLS
// sessions between threads; its connection cache is not shared, so every request keeps
// its connection to itself.
struct HttpClient::Shared {
  // Null if curl_share_init failed; perform then leaves CURLOPT_SHARE unset, and requests still
  // work without the shared caches.
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Shared() {
    init_curl_once();
    share = curl_share_init();
    if (!share) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    // libcurl keeps this pointer, which is why Shared cannot be copied; the shared_ptr in
    // HttpClient keeps its address fixed for every copy.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() {
    if (share) curl_share_cleanup(share);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Shared and exclusive access take the same mutex; the modulo keeps the index inside the array.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  }
};

namespace {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Sockets are never inherited by programs that this process starts.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  // Setting SOCK_CLOEXEC when the socket is created leaves no moment in which a concurrent fork
  // could inherit it.
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

struct HopResult {
  CURLcode code = CURLE_OK;
  std::string error;
  std::string redirect_url;
};

// Each hop uses a fresh easy handle that is destroyed on return, so its connection is never
// reused.
HopResult perform(CURLSH* share, const HttpOptions& options, const Request& req, Clock::time_point deadline, Hop& hop) {
  HopResult result;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    result.code = CURLE_FAILED_INIT;
    result.error = "cannot create a transfer";
    return result;
  }
  CURL* c = easy.get();
  hop.easy = c;
  // libcurl writes its message into this buffer; the buffer only has to live until
  // curl_easy_perform returns.
  char error[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, SlistDeleter> list;
  // Once the list is non-empty, curl_slist_append returns the same head, so release() must come
  // first to keep reset() from freeing it. On failure it returns null, the list stays as it was,
  // and the line is left out.
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      (void)list.release();
      list.reset(next);
    }
  };
  // "Name;" makes libcurl send the header with an empty value, whereas "Name:" would remove it.
  for (const auto& h : req.headers) add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  add("Expect:");  // send bodies at once, never wait for 100-continue

  // Each hop gets only what is left of the overall deadline: with 15 s overall and 9.4 s already
  // spent, this hop gets 5600 ms. The value is clamped to at least 1 because 0 means no time-out
  // to libcurl.
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  const long timeout_ms = std::max<long>(1, static_cast<long>(remaining.count()));
  const long connect_ms = std::max<long>(1, static_cast<long>(options.connect_timeout.count()));

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals, which is needed when several threads make transfers.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  if (share) curl_easy_setopt(c, CURLOPT_SHARE, share);
  // run follows redirects itself, so that it can check each target first.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy together with NOPROXY "*" overrides any proxy set in the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  if (options.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent->c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);

  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    // A method other than GET, HEAD and POST without a body (send_body false) is sent with no body
    // at all.
    if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.send_body || req.method == "POST") {
      // The size is set before the data so that libcurl does not use strlen on it and NUL bytes
      // survive; libcurl does not copy this buffer, and req outlives the transfer.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    }
  }

  result.code = curl_easy_perform(c);
  if (result.code != CURLE_OK) {
    result.error = error[0] ? std::string(error) : std::string(curl_easy_strerror(result.code));
    return result;
  }
  // With FOLLOWLOCATION off, libcurl still reports the Location target resolved to an absolute
  // URL.
  if (hop.mode == BodyMode::Discard) {
    char* location = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) result.redirect_url = location;
  }
  return result;
}

bool valid_method(std::string_view method) { return !method.empty() && std::ranges::all_of(method, is_token_char); }

HttpFailure status_failure(Hop& hop) {
  HttpFailure f = failure(HttpFailureKind::Status, "HTTP status " + std::to_string(hop.status));
  f.status = hop.status;
  f.body = std::move(hop.body);
  f.headers = std::move(hop.headers);
  return f;
}

// Runs a request and every redirect after it, one transfer per hop.
std::expected<Hop, HttpFailure> run(CURLSH* share, const HttpOptions& options, Request req, bool streaming,
                                    const HttpClient::OnHead* on_head, const HttpClient::OnChunk* on_chunk) {
  // All checks happen before anything is sent.
  if (!valid_method(req.method)) return std::unexpected(failure(HttpFailureKind::InvalidRequest, "invalid method"));
  if (!std::ranges::all_of(req.headers, valid_header))
    return std::unexpected(failure(HttpFailureKind::InvalidRequest, "invalid header"));
  auto origin = fetchable_origin(req.url);
  if (!origin) return std::unexpected(std::move(origin.error()));

  const auto deadline = Clock::now() + options.overall_timeout;
  // With max_redirects 5, redirects counted 0 to 4 are followed; a sixth redirect answer (counter
  // 5) fails.
  for (int redirects = 0;; ++redirects) {
    if (Clock::now() >= deadline) return std::unexpected(failure(HttpFailureKind::Timeout, "time-out"));
    Hop hop;
    hop.streaming = streaming;
    hop.may_redirect = true;
    hop.on_head = on_head;
    hop.on_chunk = on_chunk;
    hop.max_body_bytes = options.max_body_bytes;
    HopResult result = perform(share, options, req, deadline, hop);
    // Checked before result.code, because refusing the answer makes curl_easy_perform fail with a
    // write error.
    if (hop.too_large) {
      // An error answer still counts by its status; only its oversized body is dropped.
      if (hop.mode == BodyMode::Collect && hop.status >= 400 && hop.header_bytes <= kMaxHeaderBytes) {
        hop.body.clear();
        return std::unexpected(status_failure(hop));
      }
      return std::unexpected(failure(HttpFailureKind::TooLarge, "the answer is larger than allowed"));
    }
    if (result.code != CURLE_OK) {
      if (hop.aborted) return std::unexpected(failure(HttpFailureKind::Aborted, "aborted by the receiver"));
      return std::unexpected(failure(kind_of(result.code), std::move(result.error)));
    }
    if (hop.mode == BodyMode::Discard) {
      if (result.redirect_url.empty())
        return std::unexpected(failure(HttpFailureKind::Transport, "redirect without a usable location"));
      if (redirects >= options.max_redirects)
        return std::unexpected(failure(HttpFailureKind::TooManyRedirects, "too many redirects"));
      auto next = fetchable_origin(result.redirect_url);
      if (!next) return std::unexpected(std::move(next.error()));
      // 303 turns every method except HEAD into GET; 301 and 302 do this only for POST. A PUT
      // answered with 302 keeps its body, so the new target must be the same origin.
      const bool to_get = (hop.status == 303 && req.method != "HEAD") ||
                          ((hop.status == 301 || hop.status == 302) && req.method == "POST");
      if (to_get) {
        req.method = "GET";
        req.body.clear();
        req.send_body = false;
        std::erase_if(req.headers, [](const HttpHeader& h) {
          return equal_ignoring_ascii_case(h.name, "content-type") ||
                 equal_ignoring_ascii_case(h.name, "content-length");
        });
      }
      // Computed after any switch to GET, so a body that has been dropped no longer limits the
      // target.
      const bool resends_body = req.send_body || req.method == "POST";
      if (!redirect_allowed(*origin, *next, resends_body))
        return std::unexpected(failure(HttpFailureKind::UnsafeRedirect, "refused redirect to " + next->scheme +
                                                                             "://" + next->host + ":" + next->port));
      // The new location never sees the credentials of the old one.
      std::erase_if(req.headers,
                    [](const HttpHeader& h) { return equal_ignoring_ascii_case(h.name, "authorization"); });
      req.url = std::move(result.redirect_url);
      origin = std::move(next);
      continue;
    }
    // A final answer with status 400 or more is reported as a failure that carries its headers and
    // body.
    if (hop.status >= 400) return std::unexpected(status_failure(hop));
    return hop;
  }
}

bool is_loopback_host(std::string_view host) {
  // Hosts arrive lowercased from fetchable_origin, and libcurl keeps the brackets around IPv6
  // addresses.
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal numbers.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  while (!host.empty()) {
    const auto dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || error != std::errc{} || end != part.data() + part.size() || value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  // libcurl allocates the text; it is copied and then released with curl_free.
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

// Copies of the client share this one Shared through the shared_ptr.
HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)), shared_(std::make_shared<Shared>()) {}

std::expected<HttpResponse, HttpFailure> HttpClient::request(std::string_view method, std::string_view url,
                                                             const HttpHeaders& headers, std::string_view body) const {
  Request req{std::string(method), std::string(url), headers, std::string(body), !body.empty()};
  auto hop = run(shared_->share, options_, std::move(req), false, nullptr, nullptr);
  if (!hop) return std::unexpected(std::move(hop.error()));
  return HttpResponse{hop->status, std::move(hop->headers), std::move(hop->body)};
}

std::expected<HttpStreamHead, HttpFailure> HttpClient::stream_get(std::string_view url, const HttpHeaders& headers,
                                                                  const OnHead& on_head,
                                                                  const OnChunk& on_chunk) const {
  Request req{"GET", std::string(url), headers, {}, false};
  auto hop = run(shared_->share, options_, std::move(req), true, &on_head, &on_chunk);
  if (!hop) return std::unexpected(std::move(hop.error()));
  // The body has already gone to on_chunk; only the final answer's status, headers and length
  // remain.
  return std::move(hop->head);
}

const HttpHeader* find_header(const HttpHeaders& headers, std::string_view name) {
  const auto it =
      std::ranges::find_if(headers, [&](const HttpHeader& h) { return equal_ignoring_ascii_case(h.name, name); });
  return it == headers.end() ? nullptr : &*it;
}

std::expected<HttpOrigin, HttpFailure> fetchable_origin(std::string_view url) {
  init_curl_once();
  const auto invalid = [](std::string text) { return std::unexpected(failure(HttpFailureKind::InvalidRequest, text)); };
  // The URL reaches libcurl as a C string, so a NUL byte would silently cut it short.
  if (url.find('\0') != std::string_view::npos) return invalid("invalid URL");
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // No scheme guessing: a URL without one is not taken as plain http.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return invalid("invalid URL");
  HttpOrigin origin;
  origin.scheme = url_part(parsed.get(), CURLUPART_SCHEME).value_or("");
  origin.host = url_part(parsed.get(), CURLUPART_HOST).value_or("");
  origin.port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  // Lowercasing makes the loopback check and comparisons between origins ignore case.
  std::ranges::transform(origin.host, origin.host.begin(), ascii_lower);
  if (origin.scheme != "https" && origin.scheme != "http") return invalid("unsupported scheme");
  if (origin.host.empty()) return invalid("no host in the URL");
  if (origin.scheme == "http" && !is_loopback_host(origin.host))
    return invalid("plain http is allowed only for a loopback host");
  return origin;
}

bool redirect_allowed(const HttpOrigin& from, const HttpOrigin& to, bool resends_body) {
  // http to https is allowed; https to http never is, whatever the body.
  if (from.scheme == "https" && to.scheme != "https") return false;
  return !resends_body || from == to;
}

std::string_view to_string(HttpFailureKind kind) {
  switch (kind) {
    case HttpFailureKind::InvalidRequest:
      return "InvalidRequest";
    case HttpFailureKind::Resolve:
      return "Resolve";
    case HttpFailureKind::Connect:
      return "Connect";
    case HttpFailureKind::Timeout:
      return "Timeout";
    case HttpFailureKind::Tls:
      return "Tls";
    case HttpFailureKind::TooManyRedirects:
      return "TooManyRedirects";
    case HttpFailureKind::UnsafeRedirect:
      return "UnsafeRedirect";
    case HttpFailureKind::TooLarge:
      return "TooLarge";
    case HttpFailureKind::Transport:
      return "Transport";
    case HttpFailureKind::Aborted:
      return "Aborted";
    case HttpFailureKind::Status:
      return "Status";
  }
  // Reached only for a value outside the listed kinds.
  return "Unknown";
}

}  // namespace mv::platform
