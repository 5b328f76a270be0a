#pragma once
// A TCP listener on the loopback address that reads the first line of many clients at
// once, each within its own deadline, so that a silent or slow client holds up nobody.
// A client whose line the caller can answer without more ado is answered and closed the
// moment its line is complete, so that only clients still sending keep their slots.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv::platform {

struct LineListenerOptions {
  std::chrono::milliseconds line_deadline{5000};  // per client, counted from its accept
  std::size_t max_line_bytes = 16 * 1024;         // a longer line is no usable line
  // Clients still sending, or handed out by next() and not yet answered. Beyond this a
  // client still sending is dropped: the oldest that has sent nothing, else the oldest
  // with part of a line.
  std::size_t max_clients = 64;
};

// What one client sent: the bytes up to and including its first '\n', or up to the end
// of its stream; none when no such line came in time, it was too long, or reading failed.
struct ClientLine {
  std::uint64_t client = 0;  // unique for the listener's life
  std::optional<std::string> line;
};

// The reply that a client gets the moment its line is complete or has failed (the line as
// in ClientLine), or none to hand the client out through next() for the caller to answer.
using QuickReply = std::function<std::optional<std::string>(const std::optional<std::string>& line)>;

class LoopbackLineListener {
 public:
  // Listens on 127.0.0.1 at a port of the system's choice. Failure: the system's text.
  static std::expected<LoopbackLineListener, std::string> open(LineListenerOptions options = {});

  LoopbackLineListener(LoopbackLineListener&& other) noexcept;
  LoopbackLineListener& operator=(LoopbackLineListener&& other) noexcept;
  LoopbackLineListener(const LoopbackLineListener&) = delete;
  LoopbackLineListener& operator=(const LoopbackLineListener&) = delete;
  // Closes the listener and every client connection still open.
  ~LoopbackLineListener();

  std::uint16_t port() const { return port_; }

  // Waits at most `wait` for the next client whose line is complete or has failed, and
  // gives it; none when no client was done in that time. Meanwhile every client that is
  // done and has a quick reply gets it and is closed (without a quick reply, every done
  // client is handed out). Accepting fails only for a reason other than a client that
  // went away: then the system's text.
  std::expected<std::optional<ClientLine>, std::string> next(std::chrono::milliseconds wait,
                                                             const QuickReply& quick_reply = {});

  // Sends the bytes to a client given by next() and closes its connection. Sending is
  // best effort: a client that does not read or went away is not waited for.
  void answer(std::uint64_t client, std::string_view bytes);

 private:
  using Clock = std::chrono::steady_clock;
  struct Client {
    std::uint64_t id = 0;
    int fd = -1;
    Clock::time_point deadline;
    std::string line;
    bool done = false;  // its line is complete or failed; it waits for its answer
  };

  LoopbackLineListener(int fd, std::uint16_t port, LineListenerOptions options);
  void close_all();
  std::expected<void, std::string> accept_waiting(const QuickReply& quick_reply);
  // Frees one slot: reads what has arrived from the clients still sending, oldest first,
  // until one of them is done and answered, else drops one of them; false when every
  // client waits for the caller's answer.
  bool make_room(const QuickReply& quick_reply);
  // Reads what has arrived; a client that is done gets its quick reply and is closed.
  void read_from(Client& client, const QuickReply& quick_reply);
  void finish(Client& client, bool usable, const QuickReply& quick_reply);
  // Sends the bytes (best effort) and closes the client's connection; the closed client
  // stays in the list until forget_closed().
  static void reply_and_close(Client& client, std::string_view bytes);
  void forget_closed();

  int fd_ = -1;
  std::uint16_t port_ = 0;
  LineListenerOptions options_;
  std::uint64_t next_id_ = 1;
  std::vector<Client> clients_;     // in the order they were accepted; none closed once next() returns
  std::deque<ClientLine> ready_;    // done clients not yet handed out
};

}  // namespace mv::platform
