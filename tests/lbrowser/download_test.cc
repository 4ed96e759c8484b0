// The downloader over real HTTP (and HTTPS) against local servers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "base/crypto.h"
#include "lbrowser/download.h"
#include "testutil.h"

using namespace lanwo;
using namespace lanwo::lbrowser;
using namespace lbtest;

namespace {

// The callbacks capture this, so the Recorder has to stay at the same address and alive for as
// long as the Downloader may report. The mutex covers reports from whatever thread they come on;
// the tests read pcts without it, but only after Fetch has returned.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> logs;
  std::vector<int> pcts;
  void attach(Downloader& d) {
    d.onLog = [this](const std::string& s) {
      std::lock_guard lk(mu);
      logs.push_back(s);
    };
    d.onPct = [this](int p) {
      std::lock_guard lk(mu);
      pcts.push_back(p);
    };
  }
  // Matches a whole log line, not a part of one, so the expected text must be exact.
  bool logged(const std::string& s) {
    std::lock_guard lk(mu);
    return std::find(logs.begin(), logs.end(), s) != logs.end();
  }
};

// A streamed body of `send` bytes, announcing `announce` (-1: no length). When it announces
// more than it sends, the connection breaks after the last byte.
http::Response slowBody(int64_t send, int64_t announce, int chunkDelayMs = 0) {
  http::Response r;
  r.length = announce;
  // Captures by value, because slowBody has returned by the time the server calls the reader.
  r.reader = [send, announce, chunkDelayMs](uint64_t pos, char* buf, size_t max) -> long {
    // The end of the data: -1 breaks the connection, 0 ends the body normally. With send 100000
    // and announce 250000 the reader returns -1 at position 100000; with announce -1 the
    // comparison is false and the body ends cleanly.
    if (static_cast<int64_t>(pos) >= send) return announce > send ? -1 : 0;
    if (chunkDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(chunkDelayMs));
    // The smallest of the caller's buffer, 64 KiB and what is left. A body of 100000 bytes read
    // into a large buffer comes as 65536 and then 34464. The subtraction cannot go below zero,
    // since the check above has returned for positions at or past send.
    size_t n = std::min<size_t>({max, 64 * 1024, static_cast<size_t>(send - static_cast<int64_t>(pos))});
    std::memset(buf, 'z', n);
    return static_cast<long>(n);
  };
  return r;
}

}  // namespace

TEST(ResolveURL, Table) {
  struct Case {
    std::string cur, loc, want;
  } cases[] = {
      {"https://h.example/d/a.7z", "/files/b.7z", "https://h.example/files/b.7z"},
      {"https://h.example/d/a.7z", "b.7z", "https://h.example/d/b.7z"},
      {"https://h.example/d/a.7z", "//cdn.example/x.7z", "https://cdn.example/x.7z"},
      {"http://h.example/d/a.7z", "//cdn.example/x.7z", "http://cdn.example/x.7z"},
      {"https://h.example/d/a.7z", "http://other/y", "http://other/y"},
      {"https://h.example", "x.7z", "https://h.example/x.7z"},
      {"https://h.example", "/x.7z", "https://h.example/x.7z"},
      {"not-an-address", "x.7z", "x.7z"},
      {"https://h.example/d/a.7z?u=/q/r", "b.7z", "https://h.example/d/b.7z"},
      {"https://h/a/b?x=/y/z", "c.7z", "https://h/a/c.7z"},
      {"https://h/a/b?x=/y/z", "/c.7z", "https://h/c.7z"},
      {"https://h.example/d/a.7z", "../e/b.7z", "https://h.example/e/b.7z"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveURL(c.cur, c.loc), c.want) << c.cur << " + " << c.loc;
}

TEST(Downloader, FollowsEightRedirectsAndRefusesTheNinth) {
  TempDir tmp;
  TestServer srv;
  // 307207 bytes, which the log lines below round to 0.3 MB.
  std::string body(300 * 1024 + 7, 'b');
  srv.file("/final.7z", body);
  // /r0 -> /r1 -> ... -> /r7 -> /final.7z: eight redirects, with every status and location form.
  int statuses[] = {301, 302, 303, 307, 308, 301, 302, 303};
  for (int i = 0; i < 8; i++) {
    // Without a leading slash the name is resolved against the current address, so "r1" seen at
    // /r0 leads to /r1.
    std::string next = i == 7 ? "/final.7z" : fmt::format("r{}", i + 1);
    if (i == 3) next = srv.url("/r4");  // absolute form
    srv.redirect(fmt::format("/r{}", i), statuses[i], next);
  }
  Downloader d;
  Recorder rec;
  rec.attach(d);
  d.userAgent = "lanwo-updater/1.0";
  // Nothing here creates lib, so Fetch has to make the parent folder itself.
  std::string dest = tmp / "lib/x.7z";
  auto got = d.Fetch(Context::background(), srv.url("/r0"), dest);
  ASSERT_TRUE(got) << got.error().message();
  // On success Fetch returns the address the redirects ended at, not the destination path.
  EXPECT_EQ(*got, srv.url("/final.7z"));
  EXPECT_EQ(readFile(dest), body);
  EXPECT_FALSE(fs::exists(dest + ".part"));
  // The agent must be sent on the request after the last redirect too, not just on the first one.
  EXPECT_EQ(srv.agent("/final.7z"), "lanwo-updater/1.0");
  // The server sent only "r1"; the log shows the address after it was resolved.
  EXPECT_TRUE(rec.logged(fmt::format("跳转 301 → {}", srv.url("/r1"))));
  EXPECT_TRUE(rec.logged("开始下载，大小 0.3 MB"));
  EXPECT_TRUE(rec.logged("下载完成，共 0.3 MB"));
  ASSERT_FALSE(rec.pcts.empty());
  EXPECT_EQ(rec.pcts.back(), 100);

  // One more hop in front: nine redirects.
  srv.redirect("/r-1", 302, "/r0");
  std::string final;
  // The hops are /r-1 to /r0, seven from /r0 to /r7, and one to /final.7z: 1 + 7 + 1 = 9, one over
  // the limit.
  auto nine = d.Fetch(Context::background(), srv.url("/r-1"), dest + "2", &final);
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error().message(), "跳转次数超过 8 次");
  // The single hit is from the first Fetch, so the ninth redirect was refused without requesting
  // its target.
  EXPECT_EQ(srv.hits("/final.7z"), 1);
  EXPECT_FALSE(fs::exists(dest + "2.part"));
  EXPECT_FALSE(fs::exists(dest + "2"));
}

TEST(Downloader, FailuresLeaveNoPartFile) {
  TempDir tmp;
  TestServer srv;
  // The connection breaks after 100000 of 250000 bytes. The expected message gives both counts
  // instead of a bare network error, so the byte count has to survive the failed read.
  srv.route("/short", [](const http::Request&) { return slowBody(100000, 250000); });
  srv.route("/nolocation", [](const http::Request&) { return http::Response::text(302, "moved"); });
  srv.route("/err500", [](const http::Request&) { return http::Response::text(500, "boom"); });
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/short", "下载不完整：期望 250000 字节，实际 100000 字节"},
      {"/missing.7z", "下载失败，HTTP 404 " + srv.url("/missing.7z")},
      {"/err500", "下载失败，HTTP 500 " + srv.url("/err500")},
      {"/nolocation", "HTTP 302 但没有 Location 头"},
  };
  for (const auto& c : cases) {
    Downloader d;
    // The rows share one destination, so a file left behind by one of them would also show up in
    // the next.
    std::string dest = tmp / "lib/zaduvovevezu.7z";
    auto got = d.Fetch(Context::background(), srv.url(c.path), dest);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_FALSE(fs::exists(dest)) << c.path;
    EXPECT_FALSE(fs::exists(dest + ".part")) << c.path;
  }
}

TEST(Downloader, BodyWithoutLengthIsAcceptedAndReportsOnlyTheEnd) {
  TempDir tmp;
  TestServer srv;
  // Slow enough that progress would be due several times if the length were known.
  srv.route("/chunked", [](const http::Request&) { return slowBody(3 << 20, -1, 20); });
  Downloader d;
  Recorder rec;
  rec.attach(d);
  std::string dest = tmp / "a.7z";
  auto got = d.Fetch(Context::background(), srv.url("/chunked"), dest);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(fs::file_size(dest), 3u << 20);
  // Compares the whole list: with no length there is nothing to take a percentage of, and the
  // single report is the closing 100.
  EXPECT_EQ(rec.pcts, std::vector<int>{100});
  EXPECT_TRUE(rec.logged("开始下载（服务器未提供长度）"));
  // 3 << 20 is 3145728 bytes. Printing 3.0 means an MB is 1048576 bytes here; with decimal
  // megabytes it would be 3.1.
  EXPECT_TRUE(rec.logged("下载完成，共 3.0 MB"));
}

TEST(Downloader, ProgressIsThrottledAndIncreasing) {
  TempDir tmp;
  TestServer srv;
  srv.route("/slow", [](const http::Request&) { return slowBody(4 << 20, 4 << 20, 15); });
  Downloader d;
  Recorder rec;
  rec.attach(d);
  auto got = d.Fetch(Context::background(), srv.url("/slow"), tmp / "s.7z");
  ASSERT_TRUE(got) << got.error().message();
  // At least one report on the way besides the closing one, otherwise the ordering loop below
  // would have nothing to compare.
  ASSERT_GE(rec.pcts.size(), 2u);
  EXPECT_EQ(rec.pcts.back(), 100);
  // Each throttled report is a new percentage; the end always reports 100 once more.
  for (size_t i = 1; i + 1 < rec.pcts.size(); i++) EXPECT_GT(rec.pcts[i], rec.pcts[i - 1]);
  // 64 KiB every 15 ms is 64 chunks over about a second: far fewer reports than chunks.
  EXPECT_LT(rec.pcts.size(), 30u);
}

TEST(Downloader, BadAddressesAndCancellation) {
  TempDir tmp;
  // The first two addresses fail while the request is being built, the third only when connecting
  // to port 1, where no server is expected to listen. Only prefixes are compared because the rest
  // is the text of the underlying error.
  struct Case {
    std::string url, wantPrefix;
  } cases[] = {
      {"http://exa mple.com/x.7z", "构造请求失败: "},
      {"http:///nohost.7z", "构造请求失败: "},
      {"http://127.0.0.1:1/x.7z", "请求失败 http://127.0.0.1:1/x.7z: "},
  };
  for (const auto& c : cases) {
    Downloader d;
    auto got = d.Fetch(Context::background(), c.url, tmp / "x.7z");
    ASSERT_FALSE(got) << c.url;
    EXPECT_TRUE(got.error().message().starts_with(c.wantPrefix)) << got.error().message();
  }
  auto [ctx, cancel] = Context::withCancel(Context::background());
  // Cancelled before Fetch starts. The address is the one that gave a connection error above, so
  // the message shows that cancellation is reported ahead of it.
  cancel();
  Downloader d;
  auto got = d.Fetch(ctx, "http://127.0.0.1:1/x.7z", tmp / "x.7z");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "下载已取消: context canceled");
}

TEST(Downloader, CancelDuringBodyRemovesPartFile) {
  TempDir tmp;
  TestServer srv;
  srv.route("/slow", [](const http::Request&) { return slowBody(64 << 20, 64 << 20, 20); });
  // The body is 1024 chunks of 64 KiB at 20 ms each, over 20 seconds in all, so 400 ms runs out in
  // the middle of it. The 10 second bound below then proves that Fetch stopped early instead of
  // reading to the end.
  auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::milliseconds(400));
  Downloader d;
  auto t0 = Clock::now();
  auto got = d.Fetch(ctx, srv.url("/slow"), tmp / "c.7z");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("下载中断: ")) << got.error().message();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
  EXPECT_FALSE(fs::exists(tmp / "c.7z.part"));
  EXPECT_FALSE(fs::exists(tmp / "c.7z"));
}

TEST(Downloader, UnwritableDestination) {
  TempDir tmp;
  TestServer srv;
  srv.file("/a.7z", "abc");
  // A plain file where the destination needs a folder: file/sub cannot be created, whatever rights
  // the test runs with.
  writeFile(tmp / "file", "x");
  Downloader d;
  auto got = d.Fetch(Context::background(), srv.url("/a.7z"), tmp / "file/sub/a.7z");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("创建下载目录失败: ")) << got.error().message();
}

TEST(Downloader, HttpsOnlyWithDigest) {
  TempDir tmp;
  TestCert cert(tmp);
  http::ServerOptions o;
  o.tlsCertPem = cert.certPem;
  o.tlsKeyPem = cert.keyPem;
  TestServer tls(o);
  TestServer plain;
  std::string body = "archive bytes";
  tls.file("/a.7z", body);
  // Both servers hold the same bytes, so the digest would match from either one and a refusal can
  // only come from the scheme.
  plain.file("/a.7z", body);
  tls.redirect("/to-http", 302, plain.url("/a.7z"));
  tls.redirect("/to-https", 302, "/a.7z");

  // Builds a fresh Downloader for each block, differing only in the expected digest.
  auto mk = [&](std::string sha) {
    Downloader d;
    d.httpsOnly = true;
    d.caFile = cert.certFile;
    d.expectSHA256 = std::move(sha);
    return d;
  };
  std::string dest = tmp / "lib/z.7z";
  {
    auto d = mk(sha256Hex(body));
    auto got = d.Fetch(Context::background(), tls.url("/to-https"), dest);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(readFile(dest), body);
    // Removes the one successful result, so that the checks at the end speak for the three refused
    // downloads.
    fs::remove(dest);
  }
  {
    auto d = mk(sha256Hex(body));
    auto got = d.Fetch(Context::background(), tls.url("/to-http"), dest);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "跳转到了非 https:// 地址，已拒绝: " + plain.url("/a.7z"));
    // The redirect target is judged before it is contacted: the plain server saw no request.
    EXPECT_EQ(plain.hits("/a.7z"), 0);
  }
  {
    auto d = mk(sha256Hex(body));
    auto got = d.Fetch(Context::background(), plain.url("/a.7z"), dest);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "下载地址不是 https:// 开头，已拒绝: " + plain.url("/a.7z"));
  }
  {
    auto d = mk(std::string(64, '0'));
    auto got = d.Fetch(Context::background(), tls.url("/a.7z"), dest);
    ASSERT_FALSE(got);
    // Address and transfer are in order here, so the mismatch shows only once the bytes have
    // arrived. The checks below make sure they are gone under both names.
    EXPECT_TRUE(got.error().message().starts_with("下载的压缩包校验失败")) << got.error().message();
  }
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(dest + ".part"));
}
