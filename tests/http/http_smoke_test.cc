// The HTTP server and client wrappers against each other over loopback.
#include <gtest/gtest.h>

#include <thread>

#include "http/client.h"
#include "http/server.h"

using namespace lanwo;

// Runs server and client in one process over loopback and checks what crosses between them: the
// request as the handler sees it, the answer as the caller sees it, and the errors fetch gives
// when no answer comes. Each test builds its own request; the last one needs no server.
TEST(HttpWrappers, RoundTripQueryHeadersBody) {
  auto srv = http::Server::create({}, [](const http::Request& r) {
    auto resp = http::Response::text(201, r.method + "|" + r.path + "|" + r.query("q") + "|" + r.header("X-A") + "|" + r.body);
    resp.headers.add("X-B", "b");
    return resp;
  });
  ASSERT_TRUE(srv);
  http::ClientRequest req;
  req.method = "POST";
  // The handler sees "/p x" and "中 1": %20 and the three bytes %E4%B8%AD are decoded, and "+" in
  // the query becomes a space.
  req.url = (*srv)->baseURL() + "/p%20x?q=%E4%B8%AD+1";
  req.headers.add("X-A", "a");
  req.body = "hello";
  auto r = http::fetch(Context::background(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "POST|/p x|中 1|a|hello");
  // Set as "X-B" and read as "x-b": header names match in any case.
  EXPECT_EQ(r->headers.get("x-b"), "b");
}

TEST(HttpWrappers, OversizedBodyRefusedWith413) {
  http::ServerOptions o;
  o.maxBody = 1000;
  auto srv = http::Server::create(o, [](const http::Request&) { return http::Response::text(200, "ok"); });
  ASSERT_TRUE(srv);
  http::ClientRequest req;
  req.method = "POST";
  req.url = (*srv)->baseURL() + "/";
  req.body = std::string(5000, 'x');
  auto r = http::fetch(Context::background(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 413);
}

TEST(HttpWrappers, CancelEndsBlockedRequest) {
  auto srv = http::Server::create({}, [](const http::Request&) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return http::Response::text(200, "late");
  });
  ASSERT_TRUE(srv);
  // The 300 ms deadline ends well before the 3 s handler. The 2500 ms bound below lies between the
  // two, so a fetch that sat out the handler would fail.
  auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::milliseconds(300));
  http::ClientRequest req;
  req.url = (*srv)->baseURL() + "/";
  auto t0 = Clock::now();
  auto r = http::fetch(ctx, req);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<DeadlineExceeded>()) << r.error().message();
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2500));
}

TEST(HttpWrappers, ConnectionRefusedNamesMethodAndAddress) {
  http::ClientRequest req;
  req.url = "http://127.0.0.1:1/x";
  auto r = http::fetch(Context::background(), req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("Get \"http://127.0.0.1:1/x\": ", 0), 0u) << r.error().message();
  EXPECT_TRUE(r.error().is<http::TransportError>());
}
