/*
 * Accepts loopback TCP clients and reads each one's first line without blocking, using poll() over
 * the listening socket and every client still sending. next() drives everything: it expires
 * deadlines, polls, reads from ready clients through read_from(), and drains new connections
 * through accept_waiting(), which calls make_room() when the table is full. finish() ends a
 * client's line and either answers it at once through the quick reply or queues it in ready_ for
 * the caller's answer(). Quick-replied clients keep a closed fd until forget_closed() erases them.
 */
#include "platform/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace mv::platform {
namespace {

// Bytes taken per recv() into a stack buffer; a longer line simply takes several reads.
constexpr std::size_t kReadBuffer = 8192;

std::string error_text(int error) { return std::strerror(error); }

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
    // accept_waiting tests EAGAIN and EWOULDBLOCK before calling this, so only the other codes
    // reach it from there.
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

}  // namespace

std::expected<LoopbackLineListener, std::string> LoopbackLineListener::open(LineListenerOptions options) {
  // Both this socket and every accepted one are non-blocking, so accept, recv and send return
  // EAGAIN instead of stalling the single thread that runs next().
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the system choose a free port; getsockname() below reads back the one it chose.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved first because close() may overwrite it.
    const int error = errno;
    ::close(fd);
    return std::unexpected(error_text(error));
  }
  return LoopbackLineListener(fd, ntohs(addr.sin_port), options);
}

LoopbackLineListener::LoopbackLineListener(int fd, std::uint16_t port, LineListenerOptions options)
    : fd_(fd), port_(port), options_(options) {}

LoopbackLineListener::LoopbackLineListener(LoopbackLineListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      port_(other.port_),
      options_(other.options_),
      next_id_(other.next_id_),
      clients_(std::move(other.clients_)),
      ready_(std::move(other.ready_)) {
  // The moved-from object keeps no client fds and has fd_ -1, so its destructor closes nothing
  // that this one now owns.
  other.clients_.clear();
}

LoopbackLineListener& LoopbackLineListener::operator=(LoopbackLineListener&& other) noexcept {
  if (this != &other) {
    // This object's own sockets are closed before it takes over the other's.
    close_all();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
    options_ = other.options_;
    next_id_ = other.next_id_;
    clients_ = std::move(other.clients_);
    other.clients_.clear();
    ready_ = std::move(other.ready_);
  }
  return *this;
}

LoopbackLineListener::~LoopbackLineListener() { close_all(); }

void LoopbackLineListener::close_all() {
  for (const Client& c : clients_)
    if (c.fd >= 0) ::close(c.fd);
  clients_.clear();
  ready_.clear();
  // Resetting fd_ to -1 makes a second call, such as the destructor after a move, harmless.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void LoopbackLineListener::finish(Client& client, bool usable, const QuickReply& quick_reply) {
  client.done = true;
  // The line goes out as usable even when it is empty: a client that closes without sending
  // anything yields an empty string, not none.
  std::optional<std::string> line = usable ? std::optional(std::move(client.line)) : std::nullopt;
  client.line.clear();
  if (quick_reply) {
    // The client now has fd -1 and stays in clients_ until forget_closed(); it never reaches
    // ready_.
    if (const auto reply = quick_reply(line)) return reply_and_close(client, *reply);
  }
  // Without a quick reply the socket stays open, and the client keeps its slot, until answer() is
  // called for its id.
  ready_.push_back({client.id, std::move(line)});
}

void LoopbackLineListener::reply_and_close(Client& client, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in this process.
    const ssize_t n = ::send(client.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a full socket buffer: the client is not reading; give up
    sent += static_cast<std::size_t>(n);
  }
  ::close(std::exchange(client.fd, -1));
}

void LoopbackLineListener::forget_closed() {
  // Only quick-replied or answered clients have fd -1; done clients awaiting answer() keep theirs.
  std::erase_if(clients_, [](const Client& c) { return c.fd < 0; });
}

std::expected<void, std::string> LoopbackLineListener::accept_waiting(const QuickReply& quick_reply) {
  while (true) {
    // Loops until EAGAIN, because one POLLIN on the listener can stand for several pending
    // connections.
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return {};
      if (transient_accept_error(error)) continue;
      return std::unexpected(error_text(error));
    }
    // With no slot to free, the newcomer is closed at once and the loop goes on to the next
    // pending one.
    if (clients_.size() >= options_.max_clients && !make_room(quick_reply)) {
      ::close(fd);
      continue;
    }
    clients_.push_back({next_id_++, fd, Clock::now() + options_.line_deadline, {}, false});
  }
}

bool LoopbackLineListener::make_room(const QuickReply& quick_reply) {
  // What has arrived is read first: a client whose line already waits in its buffer (the
  // browser's callback right before a burst of others) finishes instead of giving way,
  // and one that is answered at once leaves its slot to the newcomer.
  auto partial = clients_.end();
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    if (it->done) continue;
    read_from(*it, quick_reply);
    // read_from() completed the line and the quick reply closed it, so its slot is free without
    // dropping anyone.
    if (it->fd < 0) {
      clients_.erase(it);
      return true;
    }
    // Done without a quick reply: it now waits for answer() and is never dropped here.
    if (it->done) continue;
    if (it->line.empty()) {  // the oldest client that has sent nothing
      ::close(it->fd);
      clients_.erase(it);
      return true;
    }
    if (partial == clients_.end()) partial = it;
  }
  if (partial == clients_.end()) return false;  // every one waits for its answer
  ::close(partial->fd);
  clients_.erase(partial);
  return true;
}

void LoopbackLineListener::read_from(Client& client, const QuickReply& quick_reply) {
  std::array<char, kReadBuffer> buffer{};
  while (!client.done) {
    const ssize_t n = ::recv(client.fd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any error but EAGAIN ends the line as unusable; EAGAIN just means no more data for now.
      if (errno != EAGAIN && errno != EWOULDBLOCK) finish(client, false, quick_reply);
      return;
    }
    if (n == 0) return finish(client, true, quick_reply);  // the end of the stream ends the line
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    const auto newline = chunk.find('\n');
    // Bytes after the first newline are discarded. With max_line_bytes 16384, a 16384-byte line
    // ending in '\n' passes the check below, while 16385 bytes fail it.
    client.line.append(chunk.substr(0, newline == std::string_view::npos ? chunk.size() : newline + 1));
    if (client.line.size() > options_.max_line_bytes) return finish(client, false, quick_reply);
    if (newline != std::string_view::npos) return finish(client, true, quick_reply);
  }
}

std::expected<std::optional<ClientLine>, std::string> LoopbackLineListener::next(std::chrono::milliseconds wait,
                                                                                 const QuickReply& quick_reply) {
  const auto until = Clock::now() + wait;
  while (ready_.empty()) {
    const auto now = Clock::now();
    // Expired clients are finished as unusable, so their quick reply, if any, is sent before
    // polling.
    for (Client& c : clients_)
      if (!c.done && c.deadline <= now) finish(c, false, quick_reply);
    forget_closed();
    if (!ready_.empty()) break;
    // A zero wait therefore never polls; it only collects clients that are already done or
    // expired.
    if (now >= until) return std::nullopt;

    auto wake = until;
    // Entry 0 is the listener; done clients are not polled because nothing more is read from them.
    std::vector<pollfd> polled = {{fd_, POLLIN, 0}};
    for (const Client& c : clients_) {
      if (c.done) continue;
      polled.push_back({c.fd, POLLIN, 0});
      wake = std::min(wake, c.deadline);
    }
    // Rounding up avoids a busy loop: with 1.2 ms left, poll waits 2 ms instead of 1 ms and cannot
    // return early with the deadline still ahead.
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    const int events = ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(0, timeout)));
    if (events < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    for (std::size_t i = 1; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      // Open client fds are distinct, so the fd finds the one client that poll reported.
      const auto it = std::ranges::find_if(clients_, [&](const Client& c) { return c.fd == polled[i].fd; });
      if (it != clients_.end()) read_from(*it, quick_reply);
    }
    // Closed clients are erased before accepting so that accept_waiting counts only occupied slots
    // against max_clients.
    forget_closed();
    if (polled[0].revents != 0) {
      if (auto accepted = accept_waiting(quick_reply); !accepted) return std::unexpected(accepted.error());
    }
  }
  ClientLine done = std::move(ready_.front());
  ready_.pop_front();
  return done;
}

void LoopbackLineListener::answer(std::uint64_t client, std::string_view bytes) {
  const auto it = std::ranges::find_if(clients_, [&](const Client& c) { return c.id == client; });
  // An unknown id, or one already answered, is ignored.
  if (it == clients_.end()) return;
  reply_and_close(*it, bytes);
  clients_.erase(it);
}

}  // namespace mv::platform
