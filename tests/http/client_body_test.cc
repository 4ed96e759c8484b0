// The client receiving bodies kept in memory: with and without an announced length, at and
// beyond the caller's cap, and from a server that announces far more than it sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "http/client.h"
#include "http/server.h"

using namespace lanwo;

namespace {

// Bytes that differ from one position to the next, so a lost or repeated piece shows.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

// Streams body in pieces of at most 7000 bytes; announced < 0 sends it chunked, otherwise
// that length is announced; the answer ends early (the connection is cut) once the body is
// out and announced is larger.
http::Response streamed(const std::string& body, int64_t announced) {
  http::Response r;
  r.length = announced;
  r.reader = [body, announced](uint64_t pos, char* buf, size_t max) -> long {
    if (pos >= body.size()) return announced < 0 || pos >= static_cast<uint64_t>(announced) ? 0 : -1;
    size_t n = std::min({max, body.size() - static_cast<size_t>(pos), size_t{7000}});
    std::memcpy(buf, body.data() + pos, n);
    return static_cast<long>(n);
  };
  r.headers.set("Content-Type", "application/octet-stream");
  return r;
}

}  // namespace

TEST(ClientBody, KeptWholeWhateverTheLengthSays) {
  const std::string big = pattern(3u << 20);
  auto srv = http::Server::create({}, [&](const http::Request& req) -> http::Response {
    if (req.path == "/known") return http::Response::text(200, big, "application/octet-stream");
    if (req.path == "/chunked") return streamed(big, -1);
    if (req.path == "/empty") return http::Response::text(200, "");
    if (req.path == "/lying") return streamed(big.substr(0, 5000), int64_t{1} << 40);
    return http::Response::text(404, "");
  });
  ASSERT_TRUE(srv) << srv.error().message();

  struct Case {
    const char* name;
    std::string method;
    std::string path;
    int64_t maxBody;
    bool ok;
    std::string want;      // the body when ok
    bool tooLarge = false;  // when not ok: the cap was the reason, else a short body
  };
  const Case cases[] = {
      {"length announced", "GET", "/known", -1, true, big},
      {"length announced, cap equal to it", "GET", "/known", static_cast<int64_t>(big.size()), true, big},
      {"length announced, above the cap", "GET", "/known", static_cast<int64_t>(big.size()) - 1, false, "", true},
      {"chunked", "GET", "/chunked", -1, true, big},
      {"chunked, above the cap", "GET", "/chunked", 1 << 20, false, "", true},
      {"empty", "GET", "/empty", -1, true, ""},
      {"HEAD of a large answer", "HEAD", "/known", -1, true, ""},
      // A terabyte announced and 5000 bytes sent: a short body, never an attempt to make
      // room for the whole announced length.
      {"far more announced than sent", "GET", "/lying", -1, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::ClientRequest req;
    req.method = c.method;
    req.url = (*srv)->baseURL() + c.path;
    req.maxBody = c.maxBody;
    req.timeout = std::chrono::seconds(30);
    auto r = http::fetch(Context::background(), req);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body.size(), c.want.size());
      EXPECT_TRUE(r->body == c.want);
    } else {
      ASSERT_FALSE(r);
      const auto* te = r.error().as<http::TransportError>();
      ASSERT_NE(te, nullptr) << r.error().message();
      EXPECT_EQ(te->tooLarge, c.tooLarge) << r.error().message();
      EXPECT_EQ(te->shortBody, !c.tooLarge) << r.error().message();
    }
  }
}
