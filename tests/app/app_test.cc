// The application object: log bound, effective settings with the mock server, start-up
// clean-up of unused browser profiles.
#include <thread>

#include "mp/origin.h"
#include "mp/profiles.h"
#include "util.h"

using namespace lanwo;
using namespace lanwo::apptest;

// One line more than the bound is logged, so exactly one must go: "行 1" is dropped, "行 2" becomes
// the front and "行 501" the back. A bound that is off by one, or that drops the newest line, shows
// at one of the two ends.
TEST(App, LogKeepsTheNewest500Lines) {
  TempDir dir;
  auto a = app::App::create(dir.path(), dir / "data", false);
  ASSERT_TRUE(a) << a.error().message();
  auto& app = **a;
  for (int i = 1; i <= 501; ++i) app.logf("行 {}", i);
  auto logs = app.Logs();
  ASSERT_EQ(logs.size(), 500u);
  EXPECT_EQ(logs.front().text, "行 2");
  EXPECT_EQ(logs.back().text, "行 501");
  EXPECT_FALSE(logs.back().err);
  // The time stamp is a fixed eight characters with a colon at index 2.
  ASSERT_EQ(logs.back().at.size(), 8u);
  EXPECT_EQ(logs.back().at[2], ':');
  app.ClearLogs();
  EXPECT_TRUE(app.Logs().empty());
}

// Four threads write 300 lines each, 1200 in all, and copy the log after each write, so trimming
// at the bound runs while others read. The final count is exactly 500 because far more than that
// was written.
TEST(App, LogFromManyThreads) {
  TempDir dir;
  auto a = app::App::create(dir.path(), dir / "data", false);
  ASSERT_TRUE(a);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        (*a)->log("x");
        (*a)->Logs();
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ((*a)->Logs().size(), 500u);
}

// The override lives in settings(), the effective view; store().Settings() keeps the real
// console's origin, so a run with the mock flag does not leave the mock's address in the user's
// file.
TEST(App, MockFlagPointsBaseAtTheMockServer) {
  TempDir dir;
  auto a = app::App::create(dir.path(), dir / "data", true);
  ASSERT_TRUE(a);
  std::string base = (*a)->mockBase();
  ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ((*a)->settings().endpoints["base"], base);
  // The stored settings are untouched.
  EXPECT_EQ((*a)->store().Settings().endpoints["base"], mp::consoleOrigin());
  // The mock answers.
  http::ClientRequest req;
  req.url = base + "/";
  auto r = http::fetch(Context::background(), req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  (*a)->Shutdown();
  // The request that worked before Shutdown must now fail: the mock server ends with the App.
  EXPECT_FALSE(http::fetch(Context::background(), req));
}

// In mock mode a publish goes to the mock platform (a draft, then its submission): no browser
// opens, so nothing goes to the real console's host. A batch the same way, and a dry run
// makes nothing.
TEST(App, MockModePublishesToTheMock) {
  apptest::Served s(true);
  TempDir videos;
  writeFile(videos / "第1集.mp4", std::string(2048, 'v'));
  writeFile(videos / "第1集.txt", "标题：模拟发布\n简介：一段简介");
  writeFile(videos / "第2集.mp4", std::string(2048, 'w'));
  mp::Account a;
  a.nickName = "模拟公众号";
  a.userName = "gh_mock001";
  a.token = "1234567890";
  a.valid = true;
  a.videoDir = videos.path();
  auto stored = s.app->store().Upsert(a);
  ASSERT_TRUE(stored) << stored.error().message();
  // The folder is set by the stored record's id, which Upsert returns.
  ASSERT_TRUE(s.app->store().SetVideoDir(stored->id, videos.path()));

  Json t = s.runTask("/api/video/publish", Json{{"accountId", stored->id}, {"path", videos / "第1集.mp4"}},
                     std::chrono::seconds(60));
  ASSERT_TRUE(t.is_object()) << "the publish did not end";
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  const std::string logs = t.dump();
  EXPECT_NE(logs.find("模拟模式：发到本地模拟服务器 " + s.app->mockBase()), std::string::npos) << logs;
  EXPECT_NE(logs.find("已提交发布（模拟）：PUB"), std::string::npos) << logs;
  // No browser for the account is the evidence that the publish stayed away from the page flow.
  EXPECT_FALSE(s.app->logins().Browser(stored->id)) << "a browser was opened";
  EXPECT_EQ(s.app->store().Get(stored->id)->published, 1);

  // The first video is in the ledger by now, so the dry run has the second one to work on; without
  // that file the batch would be refused for want of material.
  t = s.runTask("/api/video/batch", Json{{"dryRun", true}}, std::chrono::seconds(60));
  ASSERT_TRUE(t.is_object()) << "the dry run did not end";
  EXPECT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_NE(t.dump().find("试运行：不创建草稿，也不提交发布"), std::string::npos) << t.dump(2);
  // Still 1 after the dry run: a rehearsal is not counted.
  EXPECT_EQ(s.app->store().Get(stored->id)->published, 1);
  EXPECT_FALSE(s.app->logins().Browser(stored->id));
}

// The App starts without the mock flag, so the mock server is brought up by the stored setting, at
// the next read of the state.
TEST(App, MockModeSettingStartsTheMockOnFirstNeedAndKeepsIt) {
  Served s;
  EXPECT_EQ(s.get("/api/state").json()["mock"], false);
  auto st = s.app->store().Settings();
  st.mockMode = true;
  ASSERT_TRUE(s.app->store().SetSettings(st));
  Json v = s.get("/api/state").json();
  EXPECT_EQ(v["mock"], true);
  std::string base = v["settings"]["endpoints"]["base"];
  EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(v["endpoints"]["base"], base);
  // GET /api/settings shows the stored settings, without the override.
  EXPECT_EQ(s.get("/api/settings").json()["endpoints"]["base"], mp::consoleOrigin());

  // Switching it off leaves base at the running mock until the program restarts.
  st.mockMode = false;
  ASSERT_TRUE(s.app->store().SetSettings(st));
  // The base stays the same address after the switch is off, so work already pointed at the mock
  // does not turn to the real console midway.
  EXPECT_EQ(s.app->settings().endpoints["base"], base);
  EXPECT_EQ(s.get("/api/state").json()["mock"], true);
}

TEST(App, StartRemovesUnusedProfileFoldersOnly) {
  TempDir dir;
  std::string data = dir / "data";
  {
    // This first App exists to write the two accounts into the store; its scope ends before the
    // folders are made, so the second start is the one that finds them.
    auto a = app::App::create(dir.path(), data, false);
    ASSERT_TRUE(a);
    mp::Account acc;
    acc.nickName = "甲";
    acc.userName = "gh_a";
    acc.profileDir = data + "/profiles/lg100";
    ASSERT_TRUE((*a)->store().Upsert(acc));
    mp::Account trailing;
    trailing.nickName = "乙";
    trailing.userName = "gh_b";
    // The trailing slash is deliberate: the stored path must still match the folder lg300, or a
    // profile in use would be deleted.
    trailing.profileDir = data + "/profiles/lg300/";
    ASSERT_TRUE((*a)->store().Upsert(trailing));
  }
  writeFile(data + "/profiles/lg100/Default/Cookies", "keep");
  writeFile(data + "/profiles/lg200/Default/Cookies", "orphan");
  writeFile(data + "/profiles/lg300/x", "keep");
  writeFile(data + "/profiles/lg400/x", "orphan");
  writeFile(data + "/profiles/plain-file", "a file stays");
  TempDir outside;
  writeFile(outside / "precious", "not ours");
  // A link inside the profiles folder leads out of it; the clean-up must not follow it and empty
  // the target.
  std::filesystem::create_directory_symlink(outside.path(), data + "/profiles/link");

  auto a = app::App::create(dir.path(), data, false);
  ASSERT_TRUE(a);
  namespace fs = std::filesystem;
  EXPECT_TRUE(fs::exists(data + "/profiles/lg100/Default/Cookies"));
  EXPECT_TRUE(fs::exists(data + "/profiles/lg300/x"));
  EXPECT_FALSE(fs::exists(data + "/profiles/lg200"));
  EXPECT_FALSE(fs::exists(data + "/profiles/lg400"));
  EXPECT_TRUE(fs::exists(data + "/profiles/plain-file"));
  EXPECT_TRUE(fs::exists(outside / "precious"));
  auto logs = (*a)->Logs();
  // A single line counting 2 folders, lg200 and lg400: the plain file and the link are not
  // counted.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].text, "清理了 2 个无用的浏览器数据目录");
}

TEST(App, CleanupWithoutProfilesFolderRemovesNothing) {
  TempDir dir;
  // A missing profiles folder gives 0, not an error, and the App then logs nothing about a
  // clean-up.
  EXPECT_EQ(mp::CleanupOrphanProfiles(dir.path(), {}), 0);
  auto a = app::App::create(dir.path(), dir / "data", false);
  ASSERT_TRUE(a);
  EXPECT_TRUE((*a)->Logs().empty());
}

TEST(App, UnreadableStoreFailsCreation) {
  TempDir dir;
  writeFile(dir / "data/store.json", "{not json");
  auto a = app::App::create(dir.path(), dir / "data", false);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message().rfind("store.json 格式错误: ", 0), 0u) << a.error().message();
  // The unreadable file must stay byte for byte, so that the user's accounts can still be rescued
  // from it; creation fails instead of starting with an empty store.
  EXPECT_EQ(readFile(dir / "data/store.json"), "{not json");
}
