// The update check and the download against a real index server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "base/text.h"
#include "http/server.h"
#include "platform/process.h"
#include "platform/release.h"
#include "support/files.h"
#include "update/index_server.h"
#include "update/update.h"

namespace lanwo::update {
namespace {

namespace fs = std::filesystem;
using lanwo::testing::readFile;
using lanwo::testing::TempDir;

using fixtures::FileRoute;
using fixtures::IndexServer;
using fixtures::pattern;

// FetchChangelog hands back a Changelog even on failure: Error then holds the text for the user,
// LatestVersion the current 2.7.0, and HasUpdate is false. The failing rows also expect a single
// request, so neither a 404 nor a broken document is asked for again.
TEST(FetchChangelog, AgainstTheIndexServer) {
  struct Case {
    const char* name;
    int status;
    // The oversized row is valid JSON of the limit plus four bytes, so its size alone is what gets
    // it refused.
    std::string body;
    bool update;
    std::string latest, error;
  } cases[] = {
      {"newer", 200, R"({"version":"2.8.0","url":"https://d.example/l.exe","notes":"新"})", true, "2.8.0", ""},
      {"equal", 200, R"({"version":"2.7"})", false, "2.7", ""},
      {"older", 200, R"([{"ver":"2.6","notes":"旧"}])", false, "2.6", ""},
      {"malformed", 200, "{\"version\":", false, "2.7.0", "与服务器的通信异常，请稍后重试"},
      {"wrong top level", 200, "true", false, "2.7.0", "更新日志格式不认识（顶层既不是数组也不是对象）"},
      {"missing", 404, "nope", false, "2.7.0", "服务器连不上，请检查网络后重试"},
      {"too large", 200, "[\"" + std::string(kMaxIndexBytes, 'x') + "\"]", false, "2.7.0",
       "请求更新日志失败：响应超过 1048576 字节，已放弃"},
  };
  for (const auto& c : cases) {
    IndexServer srv;
    srv.route("/lanwo/index.json", [&](const http::Request&) { return http::Response::text(c.status, c.body); });
    Changelog cl = FetchChangelog(Context::background(), srv.config());
    EXPECT_EQ(cl.HasUpdate, c.update) << c.name;
    EXPECT_EQ(cl.LatestVersion, c.latest) << c.name;
    EXPECT_EQ(cl.Error, c.error) << c.name;
    EXPECT_EQ(cl.CurrentVersion, "2.7.0") << c.name;
    EXPECT_EQ(cl.Source, srv.base() + "/lanwo/index.json") << c.name;
    EXPECT_EQ(srv.seen().size(), 1u) << c.name;
  }
}

TEST(FetchChangelog, UnreachableServiceIsReportedPlainly) {
  Config cfg;
  {
    // The server lives just long enough to give cfg a real local address; cfg is a copy and stays
    // usable after the server is gone.
    IndexServer gone;
    cfg = gone.config();
  }  // the port is closed now
  Changelog cl = FetchChangelog(Context::background(), cfg);
  EXPECT_FALSE(cl.HasUpdate);
  EXPECT_EQ(cl.Error, "服务器连不上，请检查网络后重试");
  EXPECT_EQ(cl.LatestVersion, "2.7.0");
}

TEST(FetchChangelog, BuiltInServiceIsFollowedOnlyOverHTTPS) {
  IndexServer srv;
  srv.index(R"({"version":"9"})");
  Config cfg = srv.config();
  // The index does offer version 9, so the missing update comes from the refused address and not
  // from the document.
  cfg.httpsOnly = true;  // as for the built-in address
  Changelog cl = FetchChangelog(Context::background(), cfg);
  EXPECT_FALSE(cl.HasUpdate);
  EXPECT_FALSE(cl.Error.empty());
  EXPECT_TRUE(srv.seen().empty()) << "no request over plain http";

  // A test override may redirect within http; the built-in service may not leave https
  // (checked on the hop itself, so the http server is asked once and its redirect refused).
  IndexServer other;
  other.index(R"({"version":"9"})");
  // This replaces the index set above, as a path has one route. Version 9 can now reach the client
  // only through the redirect to the second server.
  srv.route("/lanwo/index.json", [&](const http::Request&) {
    return http::Response::redirect(302, other.base() + "/lanwo/index.json");
  });
  cl = FetchChangelog(Context::background(), srv.config());
  EXPECT_TRUE(cl.HasUpdate) << cl.Error;
  EXPECT_EQ(cl.LatestVersion, "9");
}

TEST(CheckUpdate, CallsBackOnlyForANewerVersion) {
  struct Case {
    std::string body;
    bool called;
  } cases[] = {{R"({"version":"2.7.1"})", true}, {R"({"version":"2.7.0"})", false},
               {R"({"version":"2.6"})", false}, {"garbage", false}};
  for (const auto& c : cases) {
    IndexServer srv;
    srv.index(c.body);
    int calls = 0;
    std::string latest;
    // The results are read right after the call, so checkUpdate must have run the callback before
    // it returns. Counting, instead of setting a flag, also catches a second call.
    checkUpdate(Context::background(), srv.config(), Duration(0), [&](const Changelog& cl) {
      calls++;
      latest = cl.LatestVersion;
    });
    EXPECT_EQ(calls, c.called ? 1 : 0) << c.body;
    if (c.called) {
      EXPECT_EQ(latest, "2.7.1");
    }
  }
  // A cancelled wait never fetches.
  IndexServer srv;
  srv.index(R"({"version":"3"})");
  // Cancelled before the call, so the wait of an hour has to end at once. The index offers version
  // 3, which would have led to the callback had a fetch taken place.
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  bool called = false;
  checkUpdate(ctx, srv.config(), std::chrono::hours(1), [&](const Changelog&) { called = true; });
  EXPECT_FALSE(called);
  EXPECT_TRUE(srv.seen().empty());
}

// Records what the progress callback is given. The function from fn() captures this, so the object
// must outlive the download. total starts at -2, which no file size equals, so a callback that
// never ran shows. The test reads the fields without the lock, after DownloadUpdate has returned.
struct Progress {
  std::mutex mu;
  std::vector<int64_t> done;
  int64_t total = -2;
  std::function<void(int64_t, int64_t)> fn() {
    return [this](int64_t d, int64_t t) {
      std::lock_guard lk(mu);
      done.push_back(d);
      total = t;
    };
  }
};

// Directory order is unspecified, so the names are sorted to compare with a fixed list. Leftover
// part files and folders show up in it as well.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DownloadUpdate, SavesNextToTheProgramWithProgress) {
  TempDir dir;
  IndexServer srv;
  // Shared, because FileRoute holds atomics and cannot be copied into the route's std::function,
  // and because the test reads its data after the download.
  auto file = std::make_shared<FileRoute>();
  // 1572867 bytes: above the 1 MiB a download must exceed, and not a whole number of the 64 KiB
  // pieces the server hands out.
  file->data = pattern(1536 * 1024 + 3);
  srv.route("/dl/lanwo-2.8.exe", [file](const http::Request& r) { return (*file)(r); });
  Progress prog;
  DownloadOptions o;
  o.targetDir = dir.path();
  o.exePath = dir.sub("lanwo");
  o.progress = prog.fn();
  auto got = DownloadUpdate(Context::background(), srv.config(), o, "  " + srv.base() + "/dl/lanwo-2.8.exe?t=1 ", "2.8");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, dir.sub("lanwo-2.8.exe"));
  EXPECT_EQ(readFile(*got), file->data);
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"lanwo-2.8.exe"});
  ASSERT_FALSE(prog.done.empty());
  EXPECT_EQ(prog.done.back(), static_cast<int64_t>(file->data.size()));
  EXPECT_EQ(prog.total, static_cast<int64_t>(file->data.size()));
  EXPECT_TRUE(std::is_sorted(prog.done.begin(), prog.done.end()));
}

// The first two answers break after 716800 bytes, each counted from its own start. The 2097163
// bytes thus arrive up to 716800, then up to 1433600, and the last 663563 with the third request.
// The client must keep what it saved and ask for the rest from exactly that offset.
TEST(DownloadUpdate, BrokenConnectionIsResumedWhereItStopped) {
  TempDir dir;
  IndexServer srv;
  auto file = std::make_shared<FileRoute>();
  file->data = pattern(2 * 1024 * 1024 + 11, 'k');
  file->breaks = 2;
  file->cut = 700 * 1024;  // each broken answer delivers this much of what it announced
  srv.route("/dl/new.bin", [file](const http::Request& r) { return (*file)(r); });
  DownloadOptions o;
  o.targetDir = dir.path();
  auto got = DownloadUpdate(Context::background(), srv.config(), o, srv.base() + "/dl/new.bin", "2.8");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(readFile(*got), file->data);
  EXPECT_EQ(file->ranged.load(), 2);
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].header("Range"), "");
  EXPECT_EQ(seen[1].header("Range"), fmt::format("bytes={}-", 700 * 1024));
  // The ETag of the first answer goes along as If-Range; FileRoute gives a partial answer only
  // while it still matches, otherwise the whole file.
  EXPECT_EQ(seen[1].header("If-Range"), "\"v1\"");
  EXPECT_EQ(seen[2].header("Range"), fmt::format("bytes={}-", 1400 * 1024));
}

TEST(DownloadUpdate, AFileChangedBetweenAttemptsStartsOver) {
  TempDir dir;
  IndexServer srv;
  auto file = std::make_shared<FileRoute>();
  file->data = pattern(1200 * 1024, 'a');
  file->breaks = 1;
  file->cut = 500 * 1024;
  srv.route("/dl/x.bin", [file](const http::Request& r) {
    // Built before the swap: the answer holds a copy of its bytes, so the first request still gets
    // 500 KiB of the old file and the tag v1. The second request then finds v2 in place of v1 and
    // gets the whole new file, which is why ranged stays 0. Later swaps set the same values again.
    auto resp = (*file)(r);
    // From now on another file is published: the saved part no longer belongs to it.
    file->etag = "\"v2\"";
    file->data = pattern(1300 * 1024, 'q');
    return resp;
  });
  DownloadOptions o;
  o.targetDir = dir.path();
  auto got = DownloadUpdate(Context::background(), srv.config(), o, srv.base() + "/dl/x.bin", "2.8");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(readFile(*got), pattern(1300 * 1024, 'q'));
  EXPECT_EQ(file->ranged.load(), 0);
}

TEST(DownloadUpdate, FailuresLeaveNoFileBehind) {
  struct Case {
    const char* name;
    // A file of exactly 1048576 bytes is refused, so a download must be larger than that to be
    // kept.
    size_t size;
    // At 100 KiB per broken answer, 2 MiB would take 21 answers; the last row expects the download
    // to give up instead of going on.
    int breaks;  // answers that break early
    int status;
    std::string error;  // prefix of the message
  } cases[] = {
      {"too small", 900 * 1024, 0, 200, "下载的内容太小（不像安装包），已放弃保存"},
      {"exactly the lower bound", 1048576, 0, 200, "下载的内容太小（不像安装包），已放弃保存"},
      {"missing", 2 * 1048576, 0, 404, "/dl/u.exe 返回 HTTP 404"},
      {"breaks every time", 2 * 1048576, 1000, 200, "下载中断："},
  };
  for (const auto& c : cases) {
    TempDir dir;
    testing::writeFile(dir.sub("old.txt"), "kept");
    IndexServer srv;
    auto file = std::make_shared<FileRoute>();
    file->data = pattern(c.size);
    file->breaks = c.breaks;
    file->cut = 100 * 1024;
    int status = c.status;
    srv.route("/dl/u.exe", [file, status](const http::Request& r) {
      if (status != 200) return http::Response::text(status, "no");
      return (*file)(r);
    });
    DownloadOptions o;
    o.targetDir = dir.path();
    auto got = DownloadUpdate(Context::background(), srv.config(), o, srv.base() + "/dl/u.exe", "2.8");
    ASSERT_FALSE(got) << c.name;
    // The text may stand anywhere in the message: the 404 row gives just the path, as the table
    // cannot know the server's address.
    EXPECT_NE(got.error().message().find(c.error), std::string::npos) << c.name << ": " << got.error().message();
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"old.txt"}) << c.name;
  }
}

TEST(DownloadUpdate, AnnouncedSizeAboveTheLimitIsNotRead) {
  TempDir dir;
  IndexServer srv;
  std::atomic<uint64_t> served{0};
  srv.route("/dl/huge.exe", [&](const http::Request&) {
    http::Response r;
    // One byte over the limit is enough. The reader makes its bytes on demand, so the server needs
    // no buffer of the announced size.
    r.length = kMaxDownloadBytes + 1;
    r.reader = [&](uint64_t pos, char* buf, size_t max) -> long {
      size_t n = std::min<size_t>(max, 64 * 1024);
      std::memset(buf, 'h', n);
      served = pos + n;
      return static_cast<long>(n);
    };
    return r;
  });
  DownloadOptions o;
  o.targetDir = dir.path();
  auto got = DownloadUpdate(Context::background(), srv.config(), o, srv.base() + "/dl/huge.exe", "2.8");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "下载的内容超过大小上限，已放弃保存");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(DownloadUpdate, AddressRules) {
  TempDir dir;
  IndexServer srv;
  auto file = std::make_shared<FileRoute>();
  file->data = pattern(1100 * 1024);
  srv.route("/dl/lanwo", [file](const http::Request& r) { return (*file)(r); });
  DownloadOptions o;
  o.targetDir = dir.path();
  o.exePath = dir.sub("lanwo.exe");
  const std::string ext(platform::releaseExtension());
  struct Case {
    std::string url;
    // Sets httpsOnly for the row: the same local address is refused with it and downloads without
    // it at the end of the test.
    bool https;
    std::string error;
  } refused[] = {
      {"ftp://x.example/a.exe", false, "下载地址必须以 http:// 或 https:// 开头"},
      {"HTTP://x.example/a.exe", false, "下载地址必须以 http:// 或 https:// 开头"},
      {"http://x.example/a b.exe", false, "下载失败：地址格式不正确 \"http://x.example/a b.exe\""},
      {srv.base() + "/dl/lanwo", true, "下载失败：下载地址不是 https:// 开头，已拒绝"},
  };
  for (const auto& c : refused) {
    Config cfg = srv.config();
    cfg.httpsOnly = c.https;
    auto got = DownloadUpdate(Context::background(), cfg, o, c.url, "2.8");
    ASSERT_FALSE(got) << c.url;
    EXPECT_EQ(got.error().message(), c.error);
  }
  EXPECT_TRUE(srv.seen().empty());
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // The running program's own name is never written over (an address without an extension
  // names the release file "lanwo" plus this system's release extension).
  o.exePath = dir.sub("lanwo" + ext);
  testing::writeFile(o.exePath, "running");
  // The name becomes "lanwo" plus ext, which is the file at exePath, so the version is added
  // instead of the " (2)" an earlier download leads to.
  auto got = DownloadUpdate(Context::background(), srv.config(), o, srv.base() + "/dl/lanwo", "2.8");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, dir.sub("lanwo_2.8" + ext));
  EXPECT_EQ(readFile(o.exePath), "running");
}

// The release index names the file: whatever it names, the download lands in its own folder
// under a plain name and replaces nothing, neither in the data folder nor an earlier download.
TEST(DownloadUpdate, IndexNamesReplaceNothingInTheDataFolder) {
  struct Case {
    const char* name;
    std::string urlPath;  // after the server's address
    std::string before;   // a file already in the download folder ("" none)
    bool partLink;        // "<name>.part" is a link to the data folder's store.json
    std::string want;     // the saved file's name in the download folder ("" fails)
  };
  // In "..%2F..%2Fstore.json" the escaped slashes do not split the path, so the last segment
  // decodes to "../../store.json"; the slashes turn into "_" and the leading dots are cut, leaving
  // "_.._store.json". A name already taken gets " (2)" before its extension.
  const Case cases[] = {
      {"store.json", "/dl/store.json", "", false, "store.json"},
      {"../store.json", "/dl/%2E%2E%2Fstore.json", "", false, "_store.json"},
      {"..\\store.json", "/dl/%2E%2E%5Cstore.json", "", false, "_store.json"},
      {"../../store.json", "/dl/..%2F..%2Fstore.json", "", false, "_.._store.json"},
      {"hidden name", "/dl/.store.json", "", false, "store.json"},
      {"stream colon", "/dl/store.json%3Ax", "", false, "store.json_x"},
      {"an earlier download", "/dl/store.json", "store.json", false, "store (2).json"},
      {"the part file is a link", "/dl/store.json", "", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string data = root.sub("data"), updates = data + "/updates";
    testing::writeFile(data + "/store.json", "{\"accounts\": []}");
    if (!c.before.empty()) testing::writeFile(updates + "/" + c.before, "older download");
    if (c.partLink) {
      fs::create_directories(updates);
      // The link leads from the updates folder to data/store.json, so writing through it would
      // overwrite the store. The download has to fail instead; where links cannot be made, the row
      // is skipped.
      if (!testing::makeLink("../store.json", updates + "/store.json.part")) continue;  // no links here
    }
    IndexServer srv;
    auto file = std::make_shared<FileRoute>();
    file->data = pattern(1100 * 1024, 'u');
    // Paths without a route of their own get the file, so the odd addresses need no routes; the
    // index keeps its own, which is looked up first.
    srv.fallback([file](const http::Request& r) { return (*file)(r); });
    srv.index(Json{{"version", "2.8.0"}, {"url", srv.base() + c.urlPath}}.dump());
    Changelog cl = FetchChangelog(Context::background(), srv.config());
    ASSERT_TRUE(cl.HasUpdate) << cl.Error;
    ASSERT_EQ(cl.DownloadURL, srv.base() + c.urlPath);

    DownloadOptions o;
    // In rows with neither an earlier file nor a link this folder does not exist yet, so
    // DownloadUpdate has to create it.
    o.targetDir = updates;
    o.exePath = root.sub("bin/lanwo");
    auto got = DownloadUpdate(Context::background(), srv.config(), o, cl.DownloadURL, cl.LatestVersion);
    if (c.want.empty()) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, updates + "/" + c.want);
      EXPECT_EQ(readFile(*got), file->data);
    }
    // The data folder is as it was: the store untouched, nothing beside it but the folder.
    EXPECT_EQ(readFile(data + "/store.json"), "{\"accounts\": []}");
    EXPECT_EQ(filesIn(data), (std::vector<std::string>{"store.json", "updates"}));
    if (!c.before.empty()) {
      EXPECT_EQ(readFile(updates + "/" + c.before), "older download");
    }
    // Two steps up from the updates folder is root, where "../../store.json" would have landed.
    EXPECT_FALSE(fs::exists(root.sub("store.json")));
  }
}

}  // namespace
}  // namespace lanwo::update
