// The pipe transport and the connection over real pipes, with a scripted peer in place of
// the browser.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "cdp/connection.h"
#include "cdp/transport.h"
#include "platform/process.h"

using namespace lanwo;
using namespace lanwo::cdp;
using namespace std::chrono_literals;

namespace {

// The transport's callbacks fill this under mu and notify cv. A test waits first and then looks at
// msgs or closeReason.
struct Collector {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> msgs;
  std::string closeReason;
  bool closed = false;
  // False after 5 s, so a lost message fails the test instead of hanging it. More than n messages
  // also satisfy the wait.
  bool waitFor(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 5s, [&] { return msgs.size() >= n; });
  }
  bool waitClosed() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 5s, [&] { return closed; });
  }
};

// A pipe may accept part of the data, so the written bytes are cut off the front and the rest is
// tried again. A failed ASSERT leaves this helper, not the calling test.
void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    ASSERT_GT(n, 0);
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Our side and the peer's side of the two pipes.
struct Pipes {
  platform::Fd ourRead, peerWrite, peerRead, ourWrite;
  Pipes() {
    auto a = platform::makePipe();
    auto b = platform::makePipe();
    // a carries the peer's bytes to us and b carries ours to the peer; in both pairs the read end
    // comes first.
    ourRead = std::move(a->first);
    peerWrite = std::move(a->second);
    peerRead = std::move(b->first);
    ourWrite = std::move(b->second);
  }
};

// Our two ends move into the transport, so p keeps the peer's ends alone and resetting one of them
// really closes that side. The callbacks hold c by reference, so c must outlive the transport; the
// tests declare it first.
std::unique_ptr<cdp::PipeTransport> transport(Pipes& p, Collector& c, size_t cap = cdp::kMaxMessage) {
  auto t = cdp::PipeTransport::create(
      std::move(p.ourRead), std::move(p.ourWrite),
      [&c](std::string&& m) {
        std::lock_guard lk(c.mu);
        c.msgs.push_back(std::move(m));
        c.cv.notify_all();
      },
      [&c](const std::string& reason) {
        std::lock_guard lk(c.mu);
        c.closed = true;
        c.closeReason = reason;
        c.cv.notify_all();
      },
      cap);
  EXPECT_TRUE(t);
  return t ? std::move(*t) : nullptr;
}

// Reads NUL-framed messages from the peer's read end.
std::string readMessage(int fd) {
  std::string m;
  char c;
  // Reading one byte at a time leaves whatever follows the NUL in the pipe for the next call.
  while (::read(fd, &c, 1) == 1) {
    if (c == '\0') return m;
    m.push_back(c);
  }
  // End of stream or a read error gives what came so far, "" when nothing did; the scripted peer
  // takes that as its signal to finish.
  return m;
}

}  // namespace

TEST(PipeTransport, FramesSplitAndJoinedMessages) {
  Pipes p;
  Collector c;
  auto t = transport(p, c);
  // The length is given because a plain C string would end at the inner NUL: 7 bytes of the first
  // message, its NUL, then 4 bytes of the second make 12.
  writeAll(p.peerWrite.get(), std::string("{\"a\":1}\0{\"b\"", 12));
  // Gives the reader time to meet the half message before its rest arrives.
  std::this_thread::sleep_for(50ms);
  // Three bytes finish the second message; the second NUL then ends a message of no bytes, which
  // must be delivered as an empty string.
  writeAll(p.peerWrite.get(), std::string(":2}\0\0", 5));
  std::string big(300000, 'x');
  // 300000 bytes are more than a Linux pipe holds by default, so these writes finish only while
  // the transport keeps reading.
  writeAll(p.peerWrite.get(), big.substr(0, 100000));
  writeAll(p.peerWrite.get(), big.substr(100000) + std::string(1, '\0'));
  ASSERT_TRUE(c.waitFor(4));
  EXPECT_EQ(c.msgs[0], "{\"a\":1}");
  EXPECT_EQ(c.msgs[1], "{\"b\":2}");
  EXPECT_EQ(c.msgs[2], "");
  // Compared inside EXPECT_TRUE so that a mismatch prints the size, not 300000 characters.
  EXPECT_TRUE(c.msgs[3] == big) << c.msgs[3].size();
  ASSERT_TRUE(t->send("hello"));
  EXPECT_EQ(readMessage(p.peerRead.get()), "hello");
  p.peerWrite.reset();  // end of stream
  ASSERT_TRUE(c.waitClosed());
  EXPECT_EQ(c.closeReason, "end of stream");
  // Once closed, a send is refused, not queued.
  EXPECT_FALSE(t->send("late"));
}

TEST(PipeTransport, OversizedMessageClosesTransport) {
  Pipes p;
  Collector c;
  auto t = transport(p, c, 1000);
  // 999 bytes stay under the cap of 1000 and are delivered.
  writeAll(p.peerWrite.get(), std::string(999, 'y') + std::string(1, '\0'));
  ASSERT_TRUE(c.waitFor(1));
  // No NUL follows, so the cap has to act on an unfinished message; waiting for the terminator
  // would let the buffer grow without bound.
  writeAll(p.peerWrite.get(), std::string(5000, 'z'));
  ASSERT_TRUE(c.waitClosed());
  EXPECT_EQ(c.closeReason, "message too large");
  EXPECT_TRUE(t->closed());
}

TEST(PipeTransport, PeerGoneWhileWritingClosesWithoutSignal) {
  Pipes p;
  Collector c;
  auto t = transport(p, c);
  // This was the last read end of that pipe, so the next write to it fails.
  p.peerRead.reset();
  ASSERT_TRUE(t->send("x"));  // queued; the writer meets EPIPE, not SIGPIPE's default
  ASSERT_TRUE(c.waitClosed());
  // rfind from position 0 tests for the prefix; the system's error text after it is not compared.
  EXPECT_EQ(c.closeReason.rfind("write: ", 0), 0u) << c.closeReason;
  // Closing is repeatable, also when the transport has already closed itself.
  t->close();
  t->close();
}

TEST(Connection, RoutesAnswersEventsAndFailsPendingOnClose) {
  Pipes p;
  // Bare descriptors for the peer thread; p still owns them, and the reset of p.peerWrite below
  // closes peerOut.
  int peerIn = p.peerRead.get(), peerOut = p.peerWrite.get();
  auto conn = cdp::Connection::create(std::move(p.ourRead), std::move(p.ourWrite));
  ASSERT_TRUE(conn);
  auto c = *conn;
  // The peer: answers every command; for "Test.ping" it first sends an event.
  std::thread peer([&] {
    for (;;) {
      std::string m = readMessage(peerIn);
      if (m.empty()) return;
      auto j = Json::parse(m);
      std::string method = j["method"];
      // Left without an answer, so the call stays pending until its deadline or the end of the
      // connection.
      if (method == "Test.hang") continue;
      if (method == "Test.quit") {
        // Closes the pipe in place of an answer, which ends this call and the others still
        // waiting.
        p.peerWrite.reset();
        return;
      }
      if (method == "Test.ping")
        writeAll(peerOut, Json{{"method", "Test.pinged"}, {"params", {{"n", j["params"]["n"]}}}}.dump() + std::string(1, '\0'));
      if (method == "Test.fail") {
        writeAll(peerOut, Json{{"id", j["id"]}, {"error", {{"code", -32000}, {"message", "nope"}}}}.dump() +
                              std::string(1, '\0'));
        continue;
      }
      writeAll(peerOut, Json{{"id", j["id"]}, {"result", {{"echo", method}}}}.dump() + std::string(1, '\0'));
    }
  });
  // A listener that calls the connection itself: runs off the reader thread, so it works.
  std::promise<std::string> fromListener;
  // A promise can be set once; a repeated event must not reach set_value again.
  std::atomic<bool> once{false};
  c->listen("", [&](const std::string& m, const Json& params) {
    if (m != "Test.pinged" || once.exchange(true)) return;
    auto r = c->call(Context::background(), "", "Test.inner");
    fromListener.set_value(r ? (*r)["echo"].get<std::string>() + "/" + std::to_string(params["n"].get<int>())
                             : r.error().message());
  });
  auto r = c->call(Context::background(), "", "Test.ping", Json{{"n", 7}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["echo"], "Test.ping");
  auto fut = fromListener.get_future();
  // Bounded, so a listener blocked in its own call shows up as a failure.
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  // The first part is the echo of the listener's own call, the 7 is the n sent with Test.ping and
  // carried back by the event.
  EXPECT_EQ(fut.get(), "Test.inner/7");
  auto f = c->call(Context::background(), "", "Test.fail");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "Protocol error (Test.fail): nope");
  ASSERT_TRUE(f.error().is<cdp::ProtocolError>());
  EXPECT_EQ(f.error().as<cdp::ProtocolError>()->code, -32000);
  // A caller's deadline ends its call and drops the entry.
  auto [dctx, dcancel] = Context::withTimeout(Context::background(), 300ms);
  auto d = c->call(dctx, "", "Test.hang");
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().is<DeadlineExceeded>());
  // A call of an unknown session fails at once.
  auto s = c->call(Context::background(), "NOSESSION", "Test.x");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is<cdp::TargetClosed>());
  // Pending calls fail as soon as the pipe closes.
  auto pending = std::async(std::launch::async, [&] { return c->call(Context::background(), "", "Test.hang"); });
  // Lets the hanging call go out first; otherwise it could start on a closed connection and no
  // longer test a pending one.
  std::this_thread::sleep_for(200ms);
  (void)c->call(Context::background(), "", "Test.quit").has_value();
  auto t0 = Clock::now();
  ASSERT_EQ(pending.wait_for(3s), std::future_status::ready);
  // This call had a background context without a deadline, so the closing pipe is what ended it.
  auto pr = pending.get();
  ASSERT_FALSE(pr);
  EXPECT_EQ(pr.error().message(), "浏览器已关闭");
  EXPECT_TRUE(pr.error().is<cdp::ConnectionClosed>());
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_TRUE(c->closed());
  // The peer returned after Test.quit; it uses p and the descriptors, so it is joined before they
  // go.
  peer.join();
  c->close();
}
