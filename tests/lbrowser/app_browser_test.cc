// The App's browser provisioning: single flight, status transitions and the two browser
// endpoints, over real HTTP with real archives.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/server.h"
#include "base/json.h"
#include "http/client.h"
#include "testutil.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lbtest;

namespace {

// A streamed copy of body, 64 KiB every delayMs.
http::Response slowly(std::shared_ptr<const std::string> body, int delayMs) {
  http::Response r;
  r.length = static_cast<int64_t>(body->size());
  // The lambda holds its own share of body, so the bytes outlive the route handler that returned
  // the response.
  r.reader = [body, delayMs](uint64_t pos, char* buf, size_t max) -> long {
    // Returning 0 ends the stream. The test also keeps body->size() - pos below from wrapping
    // around, as both are unsigned.
    if (pos >= body->size()) return 0;
    // The pause comes before each piece, so the total time follows from the size: 1 MiB takes at
    // least 16 reads, which at 25 ms each is about 0.4 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    size_t n = std::min<size_t>({max, 64 * 1024, body->size() - pos});
    std::memcpy(buf, body->data() + pos, n);
    return static_cast<long>(n);
  };
  r.headers.set("Content-Type", "application/octet-stream");
  return r;
}

// Gives each test a temporary folder and an App whose work, data and configuration folders lie
// inside it. The environment must be set before makeApp runs, and the App must be gone before the
// environment is put back.
class AppBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The remembered-directory record of this test only.
    oldXdg_ = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    // The old value was copied into a string first, because setenv may invalidate the pointer that
    // getenv returned.
    setenv("XDG_CONFIG_HOME", (tmp / "xdg").c_str(), 1);
    unsetenv("zaduvovevezu");
  }
  void TearDown() override {
    // Destroying the App waits for its preparation thread, so that thread no longer runs when the
    // environment changes below.
    app.reset();
    // An empty oldXdg_ stands for a variable that was unset or empty before; both end as unset.
    if (oldXdg_.empty()) unsetenv("XDG_CONFIG_HOME");
    else setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
  }

  void makeApp(const std::string& workDir, const std::string& browserPath, const std::string& downloadUrl) {
    app.reset();  // the data folder has one App at a time
    auto a = app::App::create(workDir, tmp / "data", false);
    ASSERT_TRUE(a) << a.error().message();
    app = std::move(*a);
    // The settings are read whole, changed in two fields and stored whole, so the others keep the
    // values the App gave them.
    mp::Settings s = app->store().Settings();
    s.browserPath = browserPath;
    s.downloadUrl = downloadUrl;
    ASSERT_TRUE(app->store().SetSettings(s));
  }

  // A 7z archive holding a fake browser, padded so that serving it slowly takes a while.
  std::string browserArchive(const std::string& exeRel = "zaduvovevezu/chrome") {
    std::string src = tmp / "archive-src";
    writeFile(src + "/" + exeRel, "#!/bin/sh\n");
    std::string pad;
    uint32_t x = 12345;
    for (int i = 0; i < (1 << 20); i++) {
      // A generator with a fixed seed gives the same bytes on every run. They hardly compress, so
      // the archive stays near 1 MiB and slowly() needs many reads for it. Plain repeated padding
      // would shrink to almost nothing and the download would be over before a test could watch
      // it.
      x = x * 1103515245u + 12345u;
      pad.push_back(static_cast<char>(x >> 24));
    }
    writeFile(src + "/zaduvovevezu/resources.pak", pad, 0644);
    make7z(src, tmp / "b.7z");
    return readFile(tmp / "b.7z");
  }

  std::vector<std::string> appLogs() {
    std::vector<std::string> out;
    for (const auto& l : app->Logs()) out.push_back(l.text);
    return out;
  }
  bool logged(const std::string& s) {
    auto l = appLogs();
    return std::find(l.begin(), l.end(), s) != l.end();
  }

  // Declared before app and so destroyed after it: the folder outlasts the App that works in it.
  TempDir tmp;
  std::unique_ptr<app::App> app;
  std::string oldXdg_;
};

}  // namespace

TEST_F(AppBrowserTest, ConcurrentCallersShareOneResolution) {
  TestServer srv;
  auto body = std::make_shared<const std::string>(browserArchive());
  srv.route("/b.7z", [body](const http::Request&) { return slowly(body, 25); });
  makeApp(tmp / "work", "", srv.url("/b.7z"));
  EXPECT_EQ(lbrowser::provisionStateText(app->browserStatus().state), "unknown");
  EXPECT_EQ(app->browserStatus().message, "尚未检查");

  // Watch the status while the download runs.
  std::atomic<bool> done{false};
  // Written by the watcher thread alone and read after its join, so it needs no lock.
  std::vector<lbrowser::BrowserStatus> seen;
  std::thread watcher([&] {
    while (!done) {
      seen.push_back(app->browserStatus());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // Both start as errors, so a thread that never stored its result fails the checks below.
  Result<std::string> r1 = Err("unset"), r2 = Err("unset");
  std::thread a([&] { r1 = app->EnsureBrowser(Context::background()); });
  // The second caller arrives while the first one's resolution runs.
  ASSERT_TRUE(lanwo::testing::waitUntil([&] { return app->browserStatus().state == lbrowser::ProvisionState::Resolving; }));
  std::thread b([&] { r2 = app->EnsureBrowser(Context::background()); });
  a.join();
  b.join();
  done = true;
  watcher.join();

  ASSERT_TRUE(r1) << r1.error().message();
  ASSERT_TRUE(r2) << r2.error().message();
  EXPECT_EQ(*r1, *r2);
  // The name appears twice: once for the install folder under lib, once for the folder inside the
  // archive.
  EXPECT_EQ(*r1, tmp / "work/lib/zaduvovevezu/zaduvovevezu/chrome");
  // Two successful callers and one request: the second shared the first one's download.
  EXPECT_EQ(srv.hits("/b.7z"), 1);

  auto st = app->browserStatus();
  EXPECT_EQ(lbrowser::provisionStateText(st.state), "ready");
  EXPECT_EQ(st.message, "浏览器就绪");
  EXPECT_EQ(st.pct, 100);
  EXPECT_FALSE(st.downloading);
  EXPECT_EQ(st.exe, *r1);
  EXPECT_EQ(st.dir, tmp / "work/lib/zaduvovevezu");
  EXPECT_EQ(st.source, "settings");
  EXPECT_EQ(st.downloadUrl, srv.url("/b.7z"));

  bool sawDownload = false;
  for (const auto& s : seen) {
    // The watcher starts before the first caller and stops after both, so it may also have caught
    // "unknown" and "ready"; those samples are skipped.
    if (lbrowser::provisionStateText(s.state) != "resolving") continue;
    if (s.downloading) {
      sawDownload = true;
      // The percentage in the text must equal the field of the same sample, so the two have to
      // change together.
      EXPECT_EQ(s.message, fmt::format("正在下载岚沃浏览器 {}%", s.pct));
    } else {
      EXPECT_EQ(s.message, "正在准备岚沃浏览器…");
      EXPECT_EQ(s.pct, 0);
    }
    EXPECT_EQ(s.exe, "");
  }
  // Sampling every 10 ms against pieces 25 ms apart leaves many chances to catch the download
  // running.
  EXPECT_TRUE(sawDownload);
  auto lines = appLogs();
  // A second lookup would have logged this line again, even if it had found the browser without a
  // download.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "正在查找岚沃浏览器…"), 1);
  EXPECT_TRUE(logged("使用浏览器：" + *r1));

  // Ready stays ready: no new resolution, no request.
  auto again = app->EnsureBrowser(Context::background());
  ASSERT_TRUE(again);
  EXPECT_EQ(srv.hits("/b.7z"), 1);
}

TEST_F(AppBrowserTest, WaiterLeavesOnItsContextAndRetriesAfterFailure) {
  TestServer srv;
  std::atomic<int> calls{0};
  // Every answer is a slow 404.
  srv.route("/gone.7z", [&](const http::Request&) {
    calls++;
    // The delay keeps the first resolution running while the short waiter gives up at about 100 ms
    // and the second waiter joins.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return http::Response::text(404, "gone");
  });
  makeApp(tmp / "work", "", srv.url("/gone.7z"));

  Result<std::string> first = Err("unset");
  std::thread t([&] { first = app->EnsureBrowser(Context::background()); });
  ASSERT_TRUE(lanwo::testing::waitUntil([&] { return app->browserStatus().state == lbrowser::ProvisionState::Resolving; }));

  // A waiter whose own context ends leaves at once with that error.
  auto [shortCtx, cancel] = Context::withTimeout(Context::background(), std::chrono::milliseconds(100));
  auto t0 = Clock::now();
  auto waited = app->EnsureBrowser(shortCtx);
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().is<DeadlineExceeded>()) << waited.error().message();
  // The bound lies between the waiter's own 100 ms and the 600 ms answer, so waiting for the
  // shared resolution to finish would fail here.
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));

  // A waiter that outlasts a failed resolution starts the next one itself.
  auto second = app->EnsureBrowser(Context::background());
  t.join();
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  // One request from the first caller and one from the second waiter's retry. The waiter that left
  // on its deadline added none.
  EXPECT_EQ(calls.load(), 2);
  std::string want = "下载失败，HTTP 404 " + srv.url("/gone.7z");
  // The first caller gets the HTTP error and not a deadline: the short context ended that waiter's
  // wait, not the resolution they shared.
  EXPECT_EQ(first.error().message(), want);
  auto st = app->browserStatus();
  EXPECT_EQ(lbrowser::provisionStateText(st.state), "error");
  EXPECT_EQ(st.message, want);
  EXPECT_EQ(st.pct, 0);
  EXPECT_EQ(st.exe, "");
  EXPECT_TRUE(logged("浏览器准备失败: " + want));
}

TEST_F(AppBrowserTest, BadInputEndsInErrorStatus) {
  TestServer srv;
  srv.file("/junk.7z", "definitely not an archive");
  {
    std::string src = tmp / "escape-src";
    writeFile(src + "/zaduvovevezu/chrome", "x");
    // Unpacked below work/lib/zaduvovevezu, the link lies in its inner zaduvovevezu folder. Four
    // steps up from there lead through lib and work to the temporary folder, so the target is
    // tmp/escaped, the path checked for after each case.
    fs::create_symlink("../../../../escaped", src + "/zaduvovevezu/link");
    make7z(src, tmp / "escape.7z");
    srv.file("/escape.7z", readFile(tmp / "escape.7z"));
  }
  // An ordinary file where a folder is needed. Creating a directory at or below it fails for root
  // too, which a folder with its write permission removed would not ensure.
  writeFile(tmp / "a-file", "x");
  std::string work = tmp / "work";
  // wantPrefix stops where the detail of the particular failure begins, so the rows don't depend
  // on the wording of the system or the unpacker.
  struct Case {
    std::string name, workDir, browserPath, downloadUrl, wantPrefix;
  } cases[] = {
      {"browserPath names a file", work, tmp / "a-file", "", "settings.json 指定的路径：无法创建目录 " + (tmp / "a-file") + ": "},
      {"malformed address", work, "", "http://exa mple.com/b.7z", "构造请求失败: "},
      {"bracketed malformed address", work, "", "[\"https://\"]", "构造请求失败: "},
      {"refused port", work, "", "http://127.0.0.1:1/b.7z", "请求失败 http://127.0.0.1:1/b.7z: "},
      {"unwritable install folder", tmp / "a-file/work", "", srv.url("/junk.7z"),
       "运行目录下的安装路径：无法创建目录 " + (tmp / "a-file/work/lib/zaduvovevezu") + ": "},
      {"archive that does not unpack", work, "", srv.url("/junk.7z"), "7z 解压失败: "},
      {"escaping entry", work, "", srv.url("/escape.7z"), "压缩包含有指向解压目录之外的条目，已拒绝解压: "},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Each case starts without the install folder and data of the one before, so an earlier result
    // can't stand in for this one. The error code keeps a failed removal from throwing.
    fs::remove_all(work, ec);
    fs::remove_all(tmp / "data", ec);
    makeApp(c.workDir, c.browserPath, c.downloadUrl);
    auto r = app->EnsureBrowser(Context::background());
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.wantPrefix)) << c.name << ": " << r.error().message();
    auto st = app->browserStatus();
    EXPECT_EQ(lbrowser::provisionStateText(st.state), "error") << c.name;
    // The status must show the very text the caller received, not a second wording of it.
    EXPECT_EQ(st.message, r.error().message()) << c.name;
    EXPECT_EQ(st.exe, "") << c.name;
    EXPECT_EQ(st.pct, 0) << c.name;
    EXPECT_TRUE(filesEndingIn(tmp.path(), ".part").empty()) << c.name;
    EXPECT_FALSE(fs::exists(tmp / "escaped")) << c.name;
    // lib need not exist: a case can fail before anything is created under work.
    if (fs::exists(work + "/lib")) {
      // Only the install folder and the downloaded archive may remain; any other name would be a
      // leftover of the failed attempt.
      for (const auto& e : fs::directory_iterator(work + "/lib"))
        EXPECT_TRUE(e.path().filename() == "zaduvovevezu" || e.path().filename() == "zaduvovevezu.7z") << e.path();
    }
    // The App has to go before the next round deletes its data folder.
    app.reset();
  }
}

TEST_F(AppBrowserTest, StatusAndPrepareEndpoints) {
  TestServer files;
  auto body = std::make_shared<const std::string>(browserArchive());
  files.route("/b.7z", [body](const http::Request&) { return slowly(body, 30); });
  makeApp(tmp / "work", "", files.url("/b.7z"));
  // The handler refers to *app. As a local, the server is destroyed when the test body ends,
  // before TearDown resets the App.
  auto ui = http::Server::create({}, app::Handler(*app));
  ASSERT_TRUE(ui) << ui.error().message();
  // Checks with EXPECT, since a gtest ASSERT returns without a value and can't be used in a lambda
  // that returns the body.
  auto get = [&](const std::string& path, const std::string& method) {
    http::ClientRequest req;
    req.method = method;
    req.url = (*ui)->baseURL() + path;
    if (method == "POST") req.body = "{}";
    auto r = http::fetch(Context::background(), req);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_TRUE(r->headers.get("Content-Type").starts_with("application/json")) << path;
    return r->body;
  };
  // Compared byte for byte, so the order of the keys and the closing newline are part of what the
  // endpoint promises.
  EXPECT_EQ(get("/api/browser/status", "GET"),
            R"({"exe":"","dir":"","source":"","status":"unknown","message":"尚未检查","pct":0,"downloading":false,"downloadUrl":""})"
            "\n");
  EXPECT_EQ(get("/api/browser/prepare", "POST"), "{\"started\":true}\n");
  // The download needs at least 16 pieces at 30 ms, near half a second, so this call and the
  // status request after it arrive while it still runs.
  EXPECT_EQ(get("/api/browser/prepare", "POST"), "{\"started\":false,\"message\":\"正在准备中\"}\n");
  auto status = parseJSON(get("/api/browser/status", "GET"));
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["status"], "resolving");

  ASSERT_TRUE(lanwo::testing::waitUntil(
      [&] { return app->browserStatus().state != lbrowser::ProvisionState::Resolving; }, std::chrono::seconds(60)));
  auto st = app->browserStatus();
  ASSERT_EQ(lbrowser::provisionStateText(st.state), "ready") << st.message;
  // The state is settled by now, so the status taken above and the one the endpoint reads agree.
  EXPECT_EQ(get("/api/browser/status", "GET"), toJSON(lbrowser::browserStatusJSON(st)) + "\n");
  EXPECT_EQ(files.hits("/b.7z"), 1);
  // Ready: the preparation starts and finds the browser at once, without a download.
  EXPECT_EQ(get("/api/browser/prepare", "GET"), "{\"started\":true}\n");
  // The answer doesn't wait for the preparation to finish. The pause gives a needless request time
  // to reach the file server before the hits are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(files.hits("/b.7z"), 1);
  EXPECT_EQ(lbrowser::provisionStateText(app->browserStatus().state), "ready");
}

// The settings dialog's words name what this program reads on this machine, not another
// system's places.
TEST_F(AppBrowserTest, LookupWordsNameThisSystemsPlaces) {
  makeApp(tmp / "work", "", "");
  auto ui = http::Server::create({}, app::Handler(*app));
  ASSERT_TRUE(ui) << ui.error().message();
  http::ClientRequest req;
  req.url = (*ui)->baseURL() + "/api/browser/lookup";
  auto r = http::fetch(Context::background(), req);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->status, 200);
  auto j = parseJSON(r->body);
  ASSERT_TRUE(j);
  // A missing key reads as an empty string, in which none of the places below is found, so the
  // test fails instead of throwing.
  const std::string order = j->value("order", "");
  for (const std::string& want : {std::string(tmp / "xdg/zadezuvuz/zaduvovevezu"), std::string("环境变量 zaduvovevezu"),
                                 std::string(tmp / "work/lib/zaduvovevezu"), std::string("/usr/lib/chromium")})
    EXPECT_NE(order.find(want), std::string::npos) << want << " in " << order;
  EXPECT_EQ(j->value("urlHint", ""), "留空则读环境变量 zaduvovevezu");
  // Terms of Windows: the registry, one of its root keys, the path separator and drive letters.
  for (const char* foreign : {"注册表", "HKCU", "\\", "D:", "E:"})
    for (const std::string& text : {order, j->value("pathHint", ""), j->value("pathExample", ""), j->value("folderExample", "")})
      EXPECT_EQ(text.find(foreign), std::string::npos) << foreign << " in " << text;
}

TEST_F(AppBrowserTest, AppGoesWhilePreparationRuns) {
  TestServer files;
  auto body = std::make_shared<const std::string>(browserArchive());
  // At 200 ms a piece the download lasts over 3 s, so the App is destroyed in the middle of it.
  files.route("/b.7z", [body](const http::Request&) { return slowly(body, 200); });
  makeApp(tmp / "work", "", files.url("/b.7z"));
  ASSERT_TRUE(app->PrepareBrowser());
  ASSERT_TRUE(lanwo::testing::waitUntil([&] { return files.hits("/b.7z") > 0; }));  // the download runs
  auto t0 = Clock::now();
  app.reset();  // cancels the preparation and waits for its thread
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
  // A cancelled download must remove its partial file too, as a failed one does.
  EXPECT_TRUE(filesEndingIn(tmp.path(), ".part").empty());
}
