#pragma once
// A TCP listener on the loopback address that reads the first line of many clients at
// once, each within its own deadline, so that a silent or slow client holds up nobody.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv::platform {

struct LineListenerOptions {
  std::chrono::milliseconds line_deadline{5000};  // per client, counted from its accept
  std::size_t max_line_bytes = 16 * 1024;         // a longer line is no usable line
  // Beyond this a client still reading is dropped: the oldest that has sent nothing,
  // else the oldest with part of a line.
  std::size_t max_clients = 64;
};

// What one client sent: the bytes up to and including its first '\n', or up to the end
// of its stream; none when no such line came in time, it was too long, or reading failed.
struct ClientLine {
  std::uint64_t client = 0;  // unique for the listener's life
  std::optional<std::string> line;
};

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
  // gives it; none when no client was done in that time. Accepting fails only for a
  // reason other than a client that went away: then the system's text.
  std::expected<std::optional<ClientLine>, std::string> next(std::chrono::milliseconds wait);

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
  std::expected<void, std::string> accept_waiting();
  // Drops one client that is still reading, after reading what has arrived from them;
  // false when every client waits for its answer.
  bool make_room();
  void read_from(Client& client);
  void finish(Client& client, bool usable);

  int fd_ = -1;
  std::uint16_t port_ = 0;
  LineListenerOptions options_;
  std::uint64_t next_id_ = 1;
  std::vector<Client> clients_;     // in the order they were accepted
  std::deque<ClientLine> ready_;    // done clients not yet handed out
};

}  // namespace mv::platform
