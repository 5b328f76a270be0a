#include "service/sign_in.h"

#include "platform/launcher.h"
#include "platform/random.h"
#include "service/unicode_text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>
#include <utility>

namespace mv::service {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::chrono::milliseconds kPoll{100};
constexpr std::chrono::milliseconds kReceiveTimeout{5000};
constexpr std::size_t kReadBuffer = 8192;
// A request line longer than this is not the callback; reading stops there.
constexpr std::size_t kMaxRequestLine = 16 * 1024;

#define MV_PAGE(colour, text)                                                                             \
  "<!doctype html><meta charset=utf-8><title>Radio</title><body style=\"background:#0b0d0c;color:" colour \
  ";font-family:Consolas,monospace;display:flex;align-items:center;justify-content:center;height:100vh;"  \
  "margin:0\"><div>" text "</div>"

// Closes a socket when it goes out of scope.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

timeval to_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1000;  // zero would mean no time-out
  return tv;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The loopback listener on 127.0.0.1 with a port of the system's choice, non-blocking.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
};

std::optional<Listener> open_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return Listener{fd, ntohs(addr.sin_port)};
}

// An accept failure that only means nothing usable is waiting: the peer went away
// between its connect and our accept, or a signal interrupted the call.
bool transient_accept_error(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Serves one accepted connection. A value ends the sign-in.
std::optional<std::expected<std::string, SignInError>> serve(const ApiClient& client, int connection,
                                                             std::string_view nonce) {
  if (const int flags = ::fcntl(connection, F_GETFL); flags >= 0)
    (void)::fcntl(connection, F_SETFL, flags & ~O_NONBLOCK);
  const auto query = read_callback_query(connection);
  if (!query) {
    write_html_page(connection, "");
    return std::nullopt;
  }
  const auto got_nonce = query_param(*query, "nonce");
  if (!got_nonce || *got_nonce != nonce) {
    write_html_page(connection, kRefusalPage);
    return std::nullopt;
  }
  if (const auto error = query_param(*query, "error")) {
    write_html_page(connection, kRefusalPage);
    return std::unexpected(SignInError::message(sanitize_error_code(*error, kErrorCodeLimit)));
  }
  if (const auto token = query_param(*query, "token")) {
    auto session = verify_one_time_token(client, percent_decode(*token));
    if (session) {
      write_html_page(connection, kSuccessPage);
      return std::move(*session);
    }
    write_html_page(connection, kRefusalPage);
    if (session.error().kind == ApiError::Kind::Forbidden)
      return std::unexpected(SignInError::message(std::move(session.error().text)));
    return std::unexpected(SignInError::message("login_failed"));
  }
  write_html_page(connection, kRefusalPage);
  return std::unexpected(SignInError::message("login_failed"));
}

}  // namespace

const std::string_view kRefusalPage = MV_PAGE("#ff6b5b", "SIN ACCESO &mdash; vuelve a la radio.");
const std::string_view kSuccessPage = MV_PAGE("#7cff8a",
                                              "SE\xC3\x91"
                                              "AL ESTABLECIDA &mdash; ya puedes cerrar esta pesta\xC3\xB1"
                                              "a.");
#undef MV_PAGE

std::string nonce_text(std::span<const std::byte> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::byte b : bytes) {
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

std::optional<std::string> read_callback_query(int connection) {
  // One deadline for the whole line, so a client that drips bytes cannot hold the
  // listener longer than a silent one.
  const auto deadline = Clock::now() + kReceiveTimeout;
  std::string line;
  std::array<char, kReadBuffer> buffer{};
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    const timeval tv = to_timeval(left);
    if (::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::nullopt;
    const ssize_t n = ::recv(connection, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    const auto newline = chunk.find('\n');
    line.append(chunk.substr(0, newline == std::string_view::npos ? chunk.size() : newline + 1));
    if (line.size() > kMaxRequestLine) return std::nullopt;
    if (newline != std::string_view::npos) break;
  }
  if (!is_valid_utf8(line)) return std::nullopt;

  // The second word of the request line is the target.
  std::string_view rest(line);
  auto skip_space = [&] {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  };
  auto take_word = [&] {
    std::size_t end = 0;
    while (end < rest.size() && !is_space(rest[end])) ++end;
    auto word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
  };
  skip_space();
  if (take_word().empty()) return std::nullopt;
  skip_space();
  const std::string_view target = take_word();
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

void write_html_page(int connection, std::string_view body) {
  std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";
  reply += body;
  const timeval tv = to_timeval(kReceiveTimeout);
  (void)::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::size_t sent = 0;
  while (sent < reply.size()) {
    const ssize_t n = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

namespace detail {

std::expected<std::string, SignInError> sign_in(const ApiClient& client, const std::atomic<bool>& cancel,
                                                std::chrono::milliseconds wait_limit) {
  const auto listener = open_listener();
  if (!listener) return std::unexpected(SignInError::failed());
  const Socket listening(listener->fd);

  const auto nonce = make_nonce();
  if (!nonce) return std::unexpected(SignInError::failed());
  const auto page = start_social_sign_in(client, *nonce, listener->port);
  if (!page) return std::unexpected(SignInError::failed());
  if (!platform::open_url(*page)) return std::unexpected(SignInError::failed());

  const auto start = Clock::now();
  while (true) {
    if (cancel.load()) return std::unexpected(SignInError::cancelled());
    if (Clock::now() - start > wait_limit) return std::unexpected(SignInError::cancelled());
    const int fd = ::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        std::this_thread::sleep_for(kPoll);
        continue;
      }
      if (transient_accept_error(error)) continue;
      return std::unexpected(SignInError::failed());
    }
    const Socket connection(fd);
    if (auto outcome = serve(client, connection.get(), *nonce)) return std::move(*outcome);
  }
}

}  // namespace detail

std::expected<std::string, SignInError> sign_in(const ApiClient& client, const std::atomic<bool>& cancel) {
  return detail::sign_in(client, cancel, kSignInWaitLimit);
}

}  // namespace mv::service
