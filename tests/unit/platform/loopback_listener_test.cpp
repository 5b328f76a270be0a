#include "platform/loopback_listener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mv::platform {
namespace {

using namespace std::chrono_literals;

// A client connection to the listener.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // As much as the socket buffers take now.
  void send_what_fits(const std::string& bytes) {
    ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  void end_stream() { ::shutdown(fd_, SHUT_WR); }
  // True once everything sent has reached the listener's side of the connection (it
  // acknowledged the bytes): they wait in its buffer, read or not.
  bool all_delivered() const {
    int pending = -1;
    return ::ioctl(fd_, TIOCOUTQ, &pending) == 0 && pending == 0;
  }
  // Everything until the listener closes the connection.
  std::string receive_all() {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
    return got;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// How many connections wait in the accept queue of the loopback listener on that port.
std::size_t accept_queue(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues;
    fields >> slot >> address >> remote >> state >> queues;
    // A listening socket's receive queue counts the connections waiting to be accepted.
    if (address == local && state == "0A") return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return 0;
}

// Waits until the condition holds; false if it never does within a minute.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 60000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

// The next finished client, waiting as long as it takes (bounded by the test's time-out).
ClientLine next_line(LoopbackLineListener& listener) {
  while (true) {
    auto next = listener.next(1000ms);
    EXPECT_TRUE(next.has_value());
    if (!next) return {};
    if (*next) return std::move(**next);
  }
}

TEST(LoopbackLineListener, SilentClientsHoldUpNobody) {
  auto listener = LoopbackLineListener::open();
  ASSERT_TRUE(listener.has_value()) << listener.error();
  ASSERT_NE(listener->port(), 0);
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(std::make_unique<Client>(listener->port()));
    ASSERT_TRUE(silent.back()->connected());
  }
  Client caller(listener->port());
  caller.send("GET /auth?x=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  // Well before any silent client's 5 s deadline, the caller's line is there.
  const ClientLine line = next_line(*listener);
  EXPECT_EQ(line.line, "GET /auth?x=1 HTTP/1.1\r\n");
  listener->answer(line.client, "reply");
  EXPECT_EQ(caller.receive_all(), "reply");
}

TEST(LoopbackLineListener, ABurstBehindTheCallbackMakesRoomFromTheSilentClients) {
  constexpr int kBurst = 100;  // well past the 64 clients served at once
  auto listener = LoopbackLineListener::open();
  ASSERT_TRUE(listener.has_value()) << listener.error();
  // The callback's whole line, and a slow client's first half, wait in their buffers...
  Client callback(listener->port());
  callback.send("GET /auth?nonce=n HTTP/1.1\r\nHost: x\r\n\r\n");
  Client slow(listener->port());
  slow.send("GET /fav");
  ASSERT_TRUE(eventually([&] { return callback.all_delivered() && slow.all_delivered(); }));
  // ... when a burst of clients that send nothing is queued behind them, all accepted at once.
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < kBurst; ++i) silent.push_back(std::make_unique<Client>(listener->port()));
  ASSERT_TRUE(eventually([&] { return accept_queue(listener->port()) == kBurst + 2; }))
      << accept_queue(listener->port()) << " queued";

  const ClientLine first = next_line(*listener);
  EXPECT_EQ(first.line, "GET /auth?nonce=n HTTP/1.1\r\n");
  listener->answer(first.client, "reply");
  EXPECT_EQ(callback.receive_all(), "reply");

  slow.send("icon.ico HTTP/1.1\r\n");
  const ClientLine second = next_line(*listener);
  EXPECT_EQ(second.line, "GET /favicon.ico HTTP/1.1\r\n");
  listener->answer(second.client, "icon");
  EXPECT_EQ(slow.receive_all(), "icon");
}

TEST(LoopbackLineListener, ClientsAnsweredAtOnceLeaveTheirSlotsToTheCallback) {
  constexpr int kDone = 64;  // every slot
  auto listener = LoopbackLineListener::open();
  ASSERT_TRUE(listener.has_value()) << listener.error();
  // Whole lines that are not the callback, all queued with the callback behind them.
  std::vector<std::unique_ptr<Client>> done;
  for (int i = 0; i < kDone; ++i) {
    done.push_back(std::make_unique<Client>(listener->port()));
    done.back()->send("GET /favicon.ico HTTP/1.1\r\n\r\n");
  }
  Client callback(listener->port());
  callback.send("GET /auth?nonce=n HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(eventually([&] {
    return accept_queue(listener->port()) == kDone + 1 && callback.all_delivered() &&
           std::ranges::all_of(done, [](const auto& c) { return c->all_delivered(); });
  })) << accept_queue(listener->port()) << " queued";

  const QuickReply quick_reply = [](const std::optional<std::string>& line) -> std::optional<std::string> {
    if (line && line->starts_with("GET /auth")) return std::nullopt;
    return "not here";
  };
  ClientLine first;
  while (true) {
    auto next = listener->next(1000ms, quick_reply);
    ASSERT_TRUE(next.has_value()) << next.error();
    if (*next) {
      first = std::move(**next);
      break;
    }
  }
  EXPECT_EQ(first.line, "GET /auth?nonce=n HTTP/1.1\r\n");
  listener->answer(first.client, "reply");
  EXPECT_EQ(callback.receive_all(), "reply");
  for (const auto& c : done) EXPECT_EQ(c->receive_all(), "not here");
}

TEST(LoopbackLineListener, EachClientHasItsOwnDeadline) {
  LineListenerOptions options;
  options.line_deadline = 300ms;
  auto listener = LoopbackLineListener::open(options);
  ASSERT_TRUE(listener.has_value());
  Client slow(listener->port());
  slow.send("GET /auth?nonce=");  // never finishes its line
  const ClientLine line = next_line(*listener);
  EXPECT_EQ(line.line, std::nullopt);
  listener->answer(line.client, "");
  EXPECT_EQ(slow.receive_all(), "");
}

TEST(LoopbackLineListener, Lines) {
  struct Case {
    std::string sent;
    bool end_stream;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {"GET /auth HTTP/1.1\r\nHost: x\r\n\r\n", false, "GET /auth HTTP/1.1\r\n"},
      {"GET /auth?", true, "GET /auth?"},  // ended by the end of the stream
      {"", true, ""},
      {"no line end " + std::string(20000, 'a'), false, std::nullopt},  // too long
  };
  auto listener = LoopbackLineListener::open();
  ASSERT_TRUE(listener.has_value());
  for (const auto& c : cases) {
    Client client(listener->port());
    client.send(c.sent);
    if (c.end_stream) client.end_stream();
    const ClientLine line = next_line(*listener);
    EXPECT_EQ(line.line, c.line) << c.sent.substr(0, 40);
    listener->answer(line.client, "ok");
  }
}

TEST(LoopbackLineListener, AnEndlessLineIsRefusedWithoutReadingItAll) {
  auto listener = LoopbackLineListener::open();
  ASSERT_TRUE(listener.has_value());
  Client flood(listener->port());
  const std::string block(1 << 16, 'a');
  flood.send("GET /auth?nonce=");
  for (int i = 0; i < 64; ++i) flood.send_what_fits(block);  // up to 4 MiB without a line end
  const ClientLine line = next_line(*listener);
  EXPECT_EQ(line.line, std::nullopt);
  listener->answer(line.client, "");
}

TEST(LoopbackLineListener, AnswerIgnoresAClientThatWentAway) {
  auto listener = LoopbackLineListener::open();
  ASSERT_TRUE(listener.has_value());
  std::uint64_t id = 0;
  {
    Client gone(listener->port());
    gone.send("GET / HTTP/1.1\r\n");
    id = next_line(*listener).client;
  }
  listener->answer(id, std::string(1 << 20, 'x'));  // no SIGPIPE, no wait
  listener->answer(id, "twice");                     // an unknown client: nothing
}

}  // namespace
}  // namespace mv::platform
