/*
 * Drives HttpClient against TinyServer, a loopback server on its own thread. Each test gives the
 * server either a handler that returns the whole answer or a raw handler that writes to the socket
 * itself. The test then sends requests through the client and checks both the result and the
 * requests the server recorded, which seen() returns. The server serves one connection at a time:
 * it reads the head up to the blank line plus any Content-Length body, records the request under a
 * mutex, answers and closes. The tests cover statuses, redirect rules, URL checks, streaming, size
 * caps, timeouts, connection ending and use from many threads.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mv::platform {
namespace {

// One request as the server read it, split at the blank line.
struct SeenRequest {
  std::string head;  // request line and headers
  std::string body;
};

// A loopback HTTP server that answers each connection through a handler and closes it.
class TinyServer {
 public:
  using Handler = std::function<std::string(const SeenRequest&, int port)>;
  // Answers on the connection itself, for answers that are not one string.
  using RawHandler = std::function<void(int connection, const SeenRequest&)>;

  // The two single-handler constructors delegate here with the other handler empty. When a raw
  // handler is set, serve uses it in place of the string handler.
  explicit TinyServer(Handler handler) : TinyServer(std::move(handler), {}) {}
  explicit TinyServer(RawHandler raw) : TinyServer({}, std::move(raw)) {}
  TinyServer(Handler handler, RawHandler raw) : handler_(std::move(handler)), raw_(std::move(raw)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, so bind takes a free port and getsockname reads back which one. This lets
    // several servers run at once, as ABodyIsNeverResentToAnotherOrigin needs.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last, so fd_ and port_ are set before serve reads them.
    thread_ = std::thread([this] { serve(); });
  }
  ~TinyServer() { stop_and_join(); }
  // Stops accepting and waits for the connection in service, if any.
  void stop_and_join() {
    // After one join the thread is no longer joinable, so a later call, including the
    // destructor's, does nothing.
    if (!thread_.joinable()) return;
    // stop_ is set before the socket is shut down. The accept blocked in serve then fails, and
    // serve returns at c < 0 instead of waiting for another client.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy taken under the lock, so a test can read it while the server thread may still
  // be appending.
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string data;
      char buf[4096];
      SeenRequest req;
      while (true) {
        // Reading continues until the head and the whole announced body are in data. Without a
        // Content-Length, length stays 0 and the request ends at the blank line.
        auto end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
          // The head keeps the CRLF of its last header line, so a search for "Name: value\r\n"
          // also matches the last header.
          req.head = data.substr(0, end + 2);
          std::size_t length = 0;
          auto pos = req.head.find("Content-Length: ");
          // 16 is the length of "Content-Length: ". The match is case-sensitive, so a header
          // spelled otherwise counts as no body.
          if (pos != std::string::npos) length = std::stoul(req.head.substr(pos + 16));
          // With the blank line found at offset 40 and a length of 2, data needs at least 40+4+2 =
          // 46 bytes before the body is taken.
          if (data.size() >= end + 4 + length) {
            req.body = data.substr(end + 4, length);
            break;
          }
        }
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        // If the client closes or recv fails, the loop ends, and the partly read request is still
        // recorded and answered.
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        // The request is recorded before the answer goes out. Once the client has its result,
        // seen() already includes the request.
        seen_.push_back(req);
      }
      if (raw_) {
        raw_(c, req);
      } else {
        // MSG_NOSIGNAL makes a send to a client that has left return an error rather than raise
        // SIGPIPE in the test program.
        std::string reply = handler_(req, port_);
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }

  Handler handler_;
  RawHandler raw_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

// Builds a complete answer that closes the connection. Each header in extra must end in CRLF.
// reply(200, "ok") gives "HTTP/1.1 200 X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok".
std::string reply(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

// Checks that headers keep the server's order and that the value "  two " comes back trimmed to
// "two".
TEST(Http, ReturnsStatusHeadersAndBodyInOrder) {
  TinyServer server([](const SeenRequest&, int) { return reply(200, "hello", "X-One: 1\r\nX-Two:  two \r\n"); });
  HttpOptions options;
  options.user_agent = "test-agent/1";
  HttpClient client(options);
  auto r = client.request("GET", server.url("/x"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello");
  std::vector<std::string> names;
  for (auto& h : r->headers) names.push_back(h.name);
  auto one = std::ranges::find(names, "X-One");
  auto two = std::ranges::find(names, "X-Two");
  ASSERT_NE(one, names.end());
  ASSERT_NE(two, names.end());
  EXPECT_LT(one, two);
  // names was filled in the same order as headers, so the distance into names indexes headers.
  EXPECT_EQ(r->headers[static_cast<std::size_t>(two - names.begin())].value, "two");
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The request line carries only the path, not the full URL.
  EXPECT_NE(seen[0].head.find("GET /x HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(seen[0].head.find("User-Agent: test-agent/1\r\n"), std::string::npos);
}

TEST(Http, NoUserAgentWhenNoneIsGiven) {
  TinyServer server([](const SeenRequest&, int) { return reply(200, ""); });
  HttpClient client;
  ASSERT_TRUE(client.request("GET", server.url("/")).has_value());
  EXPECT_EQ(server.seen().at(0).head.find("User-Agent"), std::string::npos);
}

TEST(Http, PostSendsTheBodyAndHeaders) {
  TinyServer server([](const SeenRequest&, int) { return reply(200, "ok"); });
  HttpClient client;
  auto r = client.request("POST", server.url("/p"), {{"Content-Type", "application/json"}}, "{}");
  ASSERT_TRUE(r.has_value());
  auto seen = server.seen().at(0);
  EXPECT_NE(seen.head.find("POST /p HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(seen.head.find("Content-Type: application/json\r\n"), std::string::npos);
  // TinyServer never sends an interim answer. The test also checks that no Expect header goes out
  // with the body.
  EXPECT_EQ(seen.head.find("Expect:"), std::string::npos);
  EXPECT_EQ(seen.body, "{}");
}

TEST(Http, StatusOf400OrMoreIsAFailureWithStatusAndBody) {
  TinyServer server([](const SeenRequest&, int) { return reply(403, R"({"error":"no"})"); });
  HttpClient client;
  auto r = client.request("GET", server.url("/"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpFailureKind::Status);
  EXPECT_EQ(r.error().status, 403);
  EXPECT_EQ(r.error().body, R"({"error":"no"})");
}

// The redirect goes to the same host and port, yet the second request carries no Authorization.
TEST(Http, RedirectsDropAuthorizationEvenOnTheSameHost) {
  TinyServer server([](const SeenRequest& req, int) {
    if (req.head.starts_with("GET /start ")) return reply(302, "", "Location: /next\r\n");
    return reply(200, "arrived");
  });
  HttpClient client;
  auto r = client.request("GET", server.url("/start"), {{"Authorization", "Bearer secret"}});
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->body, "arrived");
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].head.find("Authorization: Bearer secret"), std::string::npos);
  EXPECT_NE(seen[1].head.find("GET /next "), std::string::npos);
  EXPECT_EQ(seen[1].head.find("Authorization"), std::string::npos);
}

// After a 303, the follow-up is a GET with no body, although the first request was a POST with
// one.
TEST(Http, PostRedirectedBy303BecomesGet) {
  TinyServer server([](const SeenRequest& req, int) {
    if (req.head.starts_with("POST ")) return reply(303, "", "Location: /done\r\n");
    return reply(200, "done");
  });
  HttpClient client;
  auto r = client.request("POST", server.url("/p"), {{"Content-Type", "application/json"}}, "{\"a\":1}");
  ASSERT_TRUE(r.has_value());
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].head.starts_with("GET /done "));
  EXPECT_TRUE(seen[1].body.empty());
}

// /r5 takes five redirects to reach /r0, which max_redirects = 5 allows. /r6 needs six and fails
// as TooManyRedirects.
TEST(Http, FollowsAtMostTheAllowedNumberOfRedirects) {
  TinyServer server([](const SeenRequest& req, int) {
    // /r5 → /r4 → ... → /r0, which answers.
    auto pos = req.head.find("/r");
    // Only the single digit after "/r" is read, so this server handles /r0 to /r9.
    int n = req.head[pos + 2] - '0';
    if (n == 0) return reply(200, "end");
    return reply(302, "", "Location: /r" + std::to_string(n - 1) + "\r\n");
  });
  HttpOptions options;
  options.max_redirects = 5;
  HttpClient client(options);
  EXPECT_TRUE(client.request("GET", server.url("/r5")).has_value());
  auto r = client.request("GET", server.url("/r6"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpFailureKind::TooManyRedirects);
}

TEST(Http, RejectsInvalidUrlsAndHeaders) {
  HttpClient client;
  // Each of these is refused before any answer could arrive, so the failure kind is never Status.
  for (std::string url : {"", "/api/me", "not a url", "ftp://127.0.0.1/", "file:///etc/passwd"}) {
    auto r = client.request("GET", url);
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_NE(r.error().kind, HttpFailureKind::Status) << url;
  }
  // A CR LF inside a header value is refused as InvalidRequest, not reported as a failure to
  // connect to port 1.
  auto r = client.request("GET", "http://127.0.0.1:1/", {{"X", "a\r\nInjected: 1"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpFailureKind::InvalidRequest);
}

TEST(Http, RefusedConnectionIsAConnectFailure) {
  // Binds to get a free port, then closes the socket. Nothing is listening there, so connecting is
  // refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(fd);  // nothing listens there now
  HttpClient client;
  auto r = client.request("GET", "http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpFailureKind::Connect);
}

// A 200000-byte body arrives through the head callback once and then through one or more chunk
// callbacks. content_length comes from the answer's Content-Length.
TEST(Http, StreamGetDeliversHeadThenChunks) {
  const std::string big(200000, 'z');
  TinyServer server([&](const SeenRequest&, int) { return reply(200, big); });
  HttpClient client;
  std::optional<HttpStreamHead> head;
  std::string got;
  auto r = client.stream_get(
      server.url("/file"), {},
      [&](const HttpStreamHead& h) {
        EXPECT_TRUE(got.empty());
        head = h;
        return true;
      },
      [&](std::span<const std::byte> chunk) {
        got.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
      });
  ASSERT_TRUE(r.has_value()) << r.error().text;
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->content_length, big.size());
  EXPECT_EQ(got, big);
}

// A chunk callback that returns false ends the transfer as Aborted. A 404 answer instead fails as
// Status with its body, and neither callback is called.
TEST(Http, StreamGetStopsWhenAskedAndReportsStatusFailures) {
  const std::string big(200000, 'z');
  TinyServer server([&](const SeenRequest& req, int) {
    if (req.head.starts_with("GET /missing ")) return reply(404, "gone");
    return reply(200, big);
  });
  HttpClient client;
  auto r = client.stream_get(
      server.url("/file"), {}, [](const HttpStreamHead&) { return true; },
      [](std::span<const std::byte>) { return false; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpFailureKind::Aborted);

  bool called = false;
  auto missing = client.stream_get(
      server.url("/missing"), {},
      [&](const HttpStreamHead&) {
        called = true;
        return true;
      },
      [&](std::span<const std::byte>) {
        called = true;
        return true;
      });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, HttpFailureKind::Status);
  EXPECT_EQ(missing.error().status, 404);
  EXPECT_EQ(missing.error().body, "gone");
  EXPECT_FALSE(called);
}

// Only the final 200 reaches the head callback, the 302's body is not delivered, and the
// redirected request drops Authorization.
TEST(Http, StreamGetFollowsRedirectsAndDeliversOnlyTheFinalBody) {
  TinyServer server([](const SeenRequest& req, int) {
    if (req.head.starts_with("GET /file ")) return reply(302, "redirect body", "Location: /cdn/file\r\n");
    return reply(200, "payload");
  });
  HttpClient client;
  std::vector<long> heads;
  std::string got;
  auto r = client.stream_get(
      server.url("/file"), {{"Authorization", "Bearer x"}},
      [&](const HttpStreamHead& h) {
        heads.push_back(h.status);
        return true;
      },
      [&](std::span<const std::byte> chunk) {
        got.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
      });
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(heads, std::vector<long>{200});
  EXPECT_EQ(got, "payload");
  EXPECT_EQ(server.seen().at(1).head.find("Authorization"), std::string::npos);
}

// The server answers only after 1500 ms, well past the 300 ms overall timeout. The server's
// destructor still waits for the handler to finish.
TEST(Http, OverallTimeOutCoversASilentServer) {
  TinyServer server([](const SeenRequest&, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return reply(200, "late");
  });
  HttpOptions options;
  options.overall_timeout = std::chrono::milliseconds(300);
  HttpClient client(options);
  auto r = client.request("GET", server.url("/"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpFailureKind::Timeout);
}

// Each thread captures its own copy of the client. Eight threads times five requests each gives
// the 40 expected successes.
TEST(Http, CopiesWorkFromSeveralThreadsAtOnce) {
  TinyServer server([](const SeenRequest&, int) { return reply(200, "ok"); });
  HttpClient client;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([copy = client, &server, &ok] {
      for (int k = 0; k < 5; ++k)
        if (auto r = copy.request("GET", server.url("/")); r && r->body == "ok") ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
}


// Sends until the client goes away; gives the number of bytes that the socket took.
std::size_t send_until_closed(int connection, const std::string& head, char fill, bool chunked) {
  std::size_t sent = 0;
  if (::send(connection, head.data(), head.size(), MSG_NOSIGNAL) < 0) return 0;
  std::string block(64 * 1024, fill);
  if (chunked) block = "10000\r\n" + block + "\r\n";
  while (true) {
    const ssize_t n = ::send(connection, block.data(), block.size(), MSG_NOSIGNAL);
    if (n <= 0) return sent;
    sent += static_cast<std::size_t>(n);
    // The 1 GiB limit ends the loop if the client keeps reading.
    if (sent > (std::size_t{1} << 30)) return sent;  // the client never stopped
  }
}

// The cases are an endless chunked body, an announced 100 MiB body, a body that lasts until the
// stream closes, and a redirect whose body never ends. Each must fail as TooLarge.
TEST(HttpCaps, AnswersAboveTheCapFailAtOnceWithoutReadingThemWhole) {
  struct Case {
    std::string head;
    bool chunked;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true},  // endless
      {"HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n", false},  // 100 MiB announced
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false},          // until the end of the stream
      {"HTTP/1.1 302 Found\r\nLocation: /next\r\nTransfer-Encoding: chunked\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    std::atomic<std::size_t> sent{0};
    // The raw handler runs on the server thread, so sent is atomic.
    TinyServer server([&](int connection, const SeenRequest&) {
      sent = send_until_closed(connection, c.head, 'x', c.chunked);
    });
    HttpOptions options;
    options.overall_timeout = std::chrono::seconds(60);
    HttpClient client(options);
    auto r = client.request("GET", server.url("/"));
    ASSERT_FALSE(r.has_value()) << c.head;
    EXPECT_EQ(r.error().kind, HttpFailureKind::TooLarge) << c.head;
    // Joining first ensures the handler has stored its final count before sent is read.
    server.stop_and_join();
    // The cap plus what the sockets' buffers took before the client hung up.
    EXPECT_LT(sent.load(), std::size_t{64} << 20) << c.head;
  }
}

// A 1 MiB body with default options is read in full.
TEST(HttpCaps, AnswersUpToTheCapAreRead) {
  const std::string body(1 << 20, 'b');
  TinyServer server([&](const SeenRequest&, int) { return reply(200, body); });
  HttpClient client;
  auto r = client.request("GET", server.url("/"));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->body.size(), body.size());
}

// The 401 status and kind survive, but the endless body is dropped to an empty string.
TEST(HttpCaps, AnErrorAnswerKeepsItsStatusButNotAnOversizedBody) {
  TinyServer server([](int connection, const SeenRequest&) {
    (void)send_until_closed(connection, "HTTP/1.1 401 No\r\nTransfer-Encoding: chunked\r\n\r\n", '{', true);
  });
  HttpOptions options;
  options.overall_timeout = std::chrono::seconds(60);
  HttpClient client(options);
  auto r = client.request("GET", server.url("/"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpFailureKind::Status);
  EXPECT_EQ(r.error().status, 401);
  EXPECT_EQ(r.error().body, "");
}

// After the status line, the server sends up to 100000 filler header lines of about 115 bytes each
// until the client stops reading. The head alone must then fail as TooLarge.
TEST(HttpCaps, EndlessHeadersAreRefused) {
  TinyServer server([](int connection, const SeenRequest&) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 100000 && ::send(connection, head.data(), head.size(), MSG_NOSIGNAL) > 0; ++i)
      head = "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'h') + "\r\n";
  });
  HttpOptions options;
  options.overall_timeout = std::chrono::seconds(60);
  HttpClient client(options);
  auto r = client.request("GET", server.url("/"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpFailureKind::TooLarge);
}

TEST(HttpUrls, OnlyHttpsOrLoopbackHttpIsFetched) {
  const std::vector<std::pair<std::string, std::optional<HttpOrigin>>> cases = {
      {"https://radio.example/api", HttpOrigin{"https", "radio.example", "443"}},
      {"HTTPS://Radio.Example:8443", HttpOrigin{"https", "radio.example", "8443"}},
      {"http://127.0.0.1:8787/x", HttpOrigin{"http", "127.0.0.1", "8787"}},
      {"http://127.9.8.7/", HttpOrigin{"http", "127.9.8.7", "80"}},
      {"http://localhost:1", HttpOrigin{"http", "localhost", "1"}},
      {"http://[::1]:2/", HttpOrigin{"http", "[::1]", "2"}},
      {"http://radio.example/", std::nullopt},  // plain http to a remote host
      {"http://127.0.0.1.example/", std::nullopt},
      {"http://128.0.0.1/", std::nullopt},
      {"127.0.0.1:8787", std::nullopt},  // no scheme: never guessed
      {"radio.example/api", std::nullopt},
      {"ftp://127.0.0.1/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
  };
  // The origin is compared only when both the result and the expectation have one. A refusal is
  // checked for its kind.
  for (const auto& [url, origin] : cases) {
    const auto got = fetchable_origin(url);
    EXPECT_EQ(got.has_value(), origin.has_value()) << url;
    if (got && origin) {
      EXPECT_EQ(*got, *origin) << url;
    }
    if (!got) {
      EXPECT_EQ(got.error().kind, HttpFailureKind::InvalidRequest) << url;
    }
  }
}

// host:port with no scheme is refused before any request reaches the server, even with a server
// listening there.
TEST(HttpUrls, AUrlWithoutSchemeIsNeverSent) {
  TinyServer server([](const SeenRequest&, int) { return reply(200, "{}"); });
  HttpClient client;
  auto r = client.request("GET", "127.0.0.1:" + std::to_string(server.port()) + "/api/me",
                          {{"Authorization", "Bearer secret"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpFailureKind::InvalidRequest);
  EXPECT_TRUE(server.seen().empty());
}

// With the third argument true, only the same scheme, host and port pass; another host or another
// port fails. With it false, another https host passes and http may go up to https. https never
// goes down to http.
TEST(HttpRedirects, RedirectRules) {
  const HttpOrigin https{"https", "a.example", "443"};
  const HttpOrigin https_other{"https", "b.example", "443"};
  const HttpOrigin https_port{"https", "a.example", "8443"};
  const HttpOrigin http{"http", "127.0.0.1", "80"};
  EXPECT_TRUE(redirect_allowed(https, https_other, false));
  EXPECT_TRUE(redirect_allowed(https, https, true));
  EXPECT_TRUE(redirect_allowed(http, https, false));
  EXPECT_FALSE(redirect_allowed(https, http, false));  // never down to plain http
  EXPECT_FALSE(redirect_allowed(https, https_other, true));
  EXPECT_FALSE(redirect_allowed(https, https_port, true));
}

// A 307 pointing a POST at the other server's origin fails as UnsafeRedirect, and that server
// records nothing. A 308 on the same origin resends the body.
TEST(HttpRedirects, ABodyIsNeverResentToAnotherOrigin) {
  TinyServer other([](const SeenRequest&, int) { return reply(200, R"({"session":{"token":"stolen"}})"); });
  TinyServer server([&](const SeenRequest& req, int) {
    // other.url gives an absolute URL on the other server's port, so this is a different origin.
    if (req.head.starts_with("POST /verify ")) return reply(307, "", "Location: " + other.url("/verify") + "\r\n");
    if (req.head.starts_with("POST /here ")) return reply(308, "", "Location: /again\r\n");
    return reply(200, "same origin");
  });
  HttpClient client;
  auto r = client.request("POST", server.url("/verify"), {{"Content-Type", "application/json"}}, R"({"token":"t"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpFailureKind::UnsafeRedirect);
  EXPECT_TRUE(other.seen().empty());

  // The same origin may see the body again.
  auto same = client.request("POST", server.url("/here"), {{"Content-Type", "application/json"}}, "{}");
  ASSERT_TRUE(same.has_value()) << same.error().text;
  EXPECT_EQ(same->body, "same origin");
  EXPECT_EQ(server.seen().back().body, "{}");
}

// The answer has no Connection: close, so the connection ends only if the client closes it. recv
// returning 0 shows that the client did.
TEST(HttpConnections, AConnectionEndsWithItsRequest) {
  // A keep-alive answer: the client, not the server, decides when the connection ends.
  std::atomic<bool> closed_by_client{false};
  TinyServer server([&](int connection, const SeenRequest&) {
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    // The 30-second receive timeout makes a client that keeps the connection open fail the test
    // rather than hang it.
    timeval wait{30, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte;
    closed_by_client = ::recv(connection, &byte, 1, 0) == 0;
  });
  HttpClient client;
  ASSERT_TRUE(client.request("GET", server.url("/")).has_value());
  // stop_and_join returns after the handler's recv, so closed_by_client holds its final value.
  server.stop_and_join();  // returns once the connection above has been dealt with
  EXPECT_TRUE(closed_by_client.load());
}

TEST(HttpThreads, ManyThreadsShareOneClientWhileTheServerClosesConnections) {
  // Every other answer asks the client to close; the server closes every connection after
  // its answer either way. Worth running in a -fsanitize=thread build too.
  std::atomic<int> served{0};
  TinyServer server([&](const SeenRequest&, int) {
    const int n = served++;
    // Odd-numbered answers come from reply() and ask to close. Even-numbered ones say nothing
    // about the connection. 32 threads times 200 requests must all succeed.
    return n % 2 ? reply(200, "ok") : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  });
  HttpClient client;
  constexpr int kThreads = 32;
  constexpr int kRequests = 200;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([copy = client, &server, &ok] {
      for (int k = 0; k < kRequests; ++k)
        if (auto r = copy.request("GET", server.url("/")); r && r->body == "ok") ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kRequests);
}

}  // namespace
}  // namespace mv::platform
