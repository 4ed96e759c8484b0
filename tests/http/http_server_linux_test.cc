// The HTTP server's own refusals and its bounds on connections, over real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "http/server.h"

using namespace lanwo;

namespace {

// A raw client connection from a chosen loopback address, so that tests can act as several
// clients and hold sockets the way a client library would not.
class Conn {
 public:
  Conn(int port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, from, &src.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
      close();
      return;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{20, 0};  // a liveness bound, never reached when the server works
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) close();
  }
  ~Conn() { close(); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool send(const std::string& data) { return ok() && ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == ssize_t(data.size()); }

  // Sends a keep-alive GET and reads its answer: the status, or -1 when the connection ended
  // before a whole answer came.
  int get(const std::string& path) {
    if (!send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return -1;
    std::string in;
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos)
      if (!readMore(in)) return -1;
    size_t length = 0;
    auto cl = in.find("Content-Length: ");
    if (cl != std::string::npos && cl < end) length = std::stoul(in.substr(cl + 16));
    while (in.size() < end + 4 + length)
      if (!readMore(in)) return -1;
    return std::stoi(in.substr(9, 3));
  }

  // Waits until the server ends the connection: true when it did (end of stream or reset),
  // false when data came or the liveness bound passed first.
  bool endedByServer() {
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  bool readMore(std::string& in) {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<size_t>(n));
    return true;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// A handler whose path /block waits until released; every other path answers "ok" at once.
struct Blocker {
  std::mutex mu;
  std::condition_variable cv;
  int entered = 0;
  bool released = false;

  http::Handler handler() {
    return [this](const http::Request& r) {
      if (r.path == "/block") {
        std::unique_lock lk(mu);
        ++entered;
        cv.notify_all();
        cv.wait(lk, [&] { return released; });
      }
      return http::Response::text(200, "ok");
    };
  }
  bool waitEntered(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard lk(mu);
    released = true;
    cv.notify_all();
  }
};

}  // namespace

TEST(HttpServer, PathDecodingToNulIsRefused) {
  std::atomic<int> calls{0};
  auto srv = http::Server::create({}, [&](const http::Request& r) {
    ++calls;
    return http::Response::text(200, "saw " + r.path);
  });
  ASSERT_TRUE(srv);
  struct Case {
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"/a%00", 400},         {"/%00/x", 400},   {"/files/store.json%00.txt", 400},
      {"/a%00b?x=1", 400},    {"/a%01b", 200},   {"/a?x=%00", 200},
      {"/plain", 200},
  };
  for (const auto& c : cases) {
    int before = calls;
    Conn conn((*srv)->port());
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(conn.get(c.target), c.status) << c.target;
    EXPECT_EQ(calls - before, c.status == 200 ? 1 : 0) << c.target;
  }
}

TEST(HttpServer, IdleConnectionsAreClosedAfterTheIdleTimeout) {
  http::ServerOptions o;
  o.idleTimeoutSec = 1;
  auto srv = http::Server::create(o, [](const http::Request&) { return http::Response::text(200, "ok"); });
  ASSERT_TRUE(srv);
  int port = (*srv)->port();

  Conn silent(port);  // sends nothing at all
  Conn afterAnswer(port);
  ASSERT_EQ(afterAnswer.get("/"), 200);  // then stays open between requests
  Conn halfRequest(port);
  ASSERT_TRUE(halfRequest.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));  // never finished
  EXPECT_TRUE(silent.endedByServer());
  EXPECT_TRUE(afterAnswer.endedByServer());
  EXPECT_TRUE(halfRequest.endedByServer());
}

TEST(HttpServer, AHandlerMayRunLongerThanTheIdleTimeout) {
  http::ServerOptions o;
  o.idleTimeoutSec = 1;
  auto srv = http::Server::create(o, [](const http::Request&) {
    // Three idle time-outs with no traffic on the socket: the request is not idle.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return http::Response::text(200, "late but whole");
  });
  ASSERT_TRUE(srv);
  http::ClientRequest req;
  req.url = (*srv)->baseURL() + "/";
  req.timeout = std::chrono::seconds(30);
  auto r = http::fetch(Context::background(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "late but whole");
}

TEST(HttpServer, NewConnectionsPushOutIdleOnesButNeverBusyOnes) {
  Blocker b;
  http::ServerOptions o;
  o.maxPerClient = 3;
  auto srv = http::Server::create(o, b.handler());
  ASSERT_TRUE(srv);
  int port = (*srv)->port();

  auto busy = std::async(std::launch::async, [port] {
    Conn c(port);
    return c.get("/block");
  });
  ASSERT_TRUE(b.waitEntered(1));
  std::vector<std::unique_ptr<Conn>> idle;
  for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<Conn>(port));
  Conn probe(port);
  EXPECT_EQ(probe.get("/"), 200);
  // The oldest idle connections made room; the busy one was left alone.
  EXPECT_TRUE(idle.front()->endedByServer());
  b.release();
  EXPECT_EQ(busy.get(), 200);
}

TEST(HttpServer, ANewConnectionFindingOnlyBusyOnesIsClosed) {
  Blocker b;
  http::ServerOptions o;
  o.maxPerClient = 2;
  auto srv = http::Server::create(o, b.handler());
  ASSERT_TRUE(srv);
  int port = (*srv)->port();
  auto run = [port] {
    Conn c(port);
    return c.get("/block");
  };
  auto first = std::async(std::launch::async, run);
  auto second = std::async(std::launch::async, run);
  ASSERT_TRUE(b.waitEntered(2));
  Conn extra(port);
  EXPECT_TRUE(extra.endedByServer());
  b.release();
  EXPECT_EQ(first.get(), 200);
  EXPECT_EQ(second.get(), 200);
}

TEST(HttpServer, OneClientHoldingManyConnectionsDoesNotPushOutAnother) {
  // A second client opens a run of connections after the first client's two; of that run only
  // the newest `kept` stay, every earlier one makes room in turn, and the first client keeps
  // both of its own. The long runs outpace the closing of the pushed-out connections.
  struct Case {
    unsigned perClient, total;
    int opened, kept;
  };
  const Case cases[] = {
      {2, 100, 6, 2}, {2, 3, 6, 1}, {100, 3, 6, 1}, {2, 100, 40, 2}, {2, 3, 40, 1}, {100, 3, 40, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "maxPerClient " << c.perClient << ", maxConnections " << c.total
                                    << ", " << c.opened << " opened");
    http::ServerOptions o;
    o.maxPerClient = c.perClient;
    o.maxConnections = c.total;
    auto srv = http::Server::create(o, [](const http::Request&) { return http::Response::text(200, "ok"); });
    ASSERT_TRUE(srv);
    int port = (*srv)->port();
    Conn a1(port, "127.0.0.1"), a2(port, "127.0.0.1");
    ASSERT_EQ(a1.get("/"), 200);
    ASSERT_EQ(a2.get("/"), 200);
    std::vector<std::unique_ptr<Conn>> other;
    for (int i = 0; i < c.opened; ++i) {
      other.push_back(std::make_unique<Conn>(port, "127.0.0.2"));
      ASSERT_TRUE(other.back()->ok());
    }
    EXPECT_EQ(other.back()->get("/"), 200);
    for (int i = 0; i < c.opened - 1; ++i) {
      if (i < c.opened - c.kept)
        EXPECT_TRUE(other[i]->endedByServer()) << "connection " << i;
      else
        EXPECT_EQ(other[i]->get("/"), 200) << "connection " << i;
    }
    EXPECT_EQ(a1.get("/"), 200);
    EXPECT_EQ(a2.get("/"), 200);
  }
}

TEST(HttpServer, ConcurrentRequestsEachGetTheirOwnAnswer) {
  // Every kind of answer at once from many clients: bodies in memory small and large (sent
  // from the handler's buffer), streamed answers, echoed request bodies and bodiless ones.
  std::atomic<int> handled{0};
  auto srv = http::Server::create({}, [&](const http::Request& r) -> http::Response {
    handled.fetch_add(1);
    std::string n = r.query("n");
    if (r.path == "/echo") return http::Response::text(200, r.method + ":" + n + ":" + r.body);
    if (r.path == "/big") return http::Response::text(200, std::string(256 * 1024, static_cast<char>('a' + n.size())) + n);
    if (r.path == "/stream") {
      http::Response s;
      auto text = std::make_shared<std::string>("streamed " + n);
      s.reader = [text](uint64_t pos, char* buf, size_t max) -> long {
        if (pos >= text->size()) return 0;
        size_t k = std::min<size_t>({max, text->size() - pos, 3});
        std::copy_n(text->data() + pos, k, buf);
        return static_cast<long>(k);
      };
      return s;
    }
    http::Response none;
    none.status = 304;
    none.headers.set("ETag", "\"" + n + "\"");
    return none;
  });
  ASSERT_TRUE(srv) << srv.error().message();
  constexpr int kThreads = 8, kEach = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string n = std::to_string(t) + "-" + std::to_string(i);
        http::ClientRequest req;
        req.timeout = std::chrono::seconds(60);
        std::string want;
        int wantStatus = 200;
        switch (i % 4) {
          case 0:
            req.method = "POST";
            req.url = (*srv)->baseURL() + "/echo?n=" + n;
            req.body = std::string(1000 + i, 'x');
            want = "POST:" + n + ":" + req.body;
            break;
          case 1:
            req.url = (*srv)->baseURL() + "/big?n=" + n;
            want = std::string(256 * 1024, static_cast<char>('a' + n.size())) + n;
            break;
          case 2:
            req.url = (*srv)->baseURL() + "/stream?n=" + n;
            want = "streamed " + n;
            break;
          default:
            req.url = (*srv)->baseURL() + "/none?n=" + n;
            wantStatus = 304;
        }
        auto r = http::fetch(Context::background(), req);
        bool ok = r && r->status == wantStatus && r->body == want &&
                  (wantStatus != 304 || r->headers.get("ETag") == "\"" + n + "\"");
        if (!ok) wrong.fetch_add(1);
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(handled.load(), kThreads * kEach);
}
