// The account and login endpoints over real HTTP: an App served on 127.0.0.1 whose console
// origin is the substitute console, with Chromium under a display for the logins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/util.h"
#include "console/substitute.h"
#include "mp/origin.h"
#include "support/browser_env.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class AccountsApi : public ::testing::Test {
 protected:
  void SetUp() override {
    console_ = std::make_shared<SubstituteConsole>();
    setConsole([c = console_](const http::Request& r) { return c->handle(r); });
    served_ = std::make_unique<apptest::Served>();
    mp::Settings s = app().store().Settings();
    s.browserPath = fs::path(chromiumPath()).parent_path().string();  // the folder holding it
    ASSERT_TRUE(app().store().SetSettings(s));
  }
  void TearDown() override {
    served_.reset();
    setConsole(nullptr);
  }
  static bool canBrowse() { return std::getenv("DISPLAY") && access(chromiumPath().c_str(), X_OK) == 0; }

  app::App& app() { return *served_->app; }
  apptest::Reply post(const std::string& path, const Json& body) { return served_->post(path, body.dump()); }

  std::string loginStatus(const std::string& id) {
    auto r = served_->get("/api/login/poll?id=" + id);
    if (r.status != 200) return "http " + std::to_string(r.status);
    Json j = r.json();
    std::string s = j.value("status", "?");
    if (s == "failed") s += ": " + j.value("message", "");
    return s;
  }
  bool loginReaches(const std::string& id, const std::string& want) {
    return waitUntil([&] { return loginStatus(id) == want; }, 30s);
  }

  // The task once it has ended (null JSON when it does not end within the bound).
  Json taskEnd(const std::string& id) {
    Json t;
    bool ended = waitUntil(
        [&] {
          t = served_->get("/api/task?id=" + id).json();
          return t.is_object() && t.value("status", "") != "running";
        },
        120s);
    return ended ? t : Json();
  }
  Json runTask(const std::string& path, const Json& body) {
    auto r = post(path, body);
    EXPECT_EQ(r.status, 200) << r.body;
    return taskEnd(r.json().value("taskId", ""));
  }
  static std::vector<std::string> taskLines(const Json& t) {
    std::vector<std::string> out;
    if (t.contains("logs"))
      for (auto& l : t["logs"]) out.push_back(l.value("text", ""));
    return out;
  }
  static bool has(const std::vector<std::string>& lines, const std::string& s) {
    return std::find(lines.begin(), lines.end(), s) != lines.end();
  }
  std::vector<std::string> appLines() {
    std::vector<std::string> out;
    for (auto& l : app().Logs()) out.push_back(l.text);
    return out;
  }

  // The state view's account of the id (null JSON when it is not listed).
  Json stateAccount(const std::string& id) {
    Json state = served_->get("/api/state").json();
    for (auto& a : state["accounts"])
      if (a.value("id", "") == id) return a;
    return Json();
  }

  std::shared_ptr<SubstituteConsole> console_;
  std::unique_ptr<apptest::Served> served_;
};

TEST_F(AccountsApi, LoginCheckSwitchSelectAndRemove) {
  if (!canBrowse()) GTEST_SKIP() << "needs a display and Chromium";

  // ---- QR login: start, poll, the phone scans and confirms ----
  auto start = served_->post("/api/login/start", "");
  ASSERT_EQ(start.status, 200) << start.body;
  std::string login = start.json().value("sessionId", "");
  ASSERT_FALSE(login.empty()) << start.body;
  ASSERT_TRUE(loginReaches(login, "waiting")) << loginStatus(login);
  ASSERT_TRUE(waitUntil([&] { return console_->qrIssued() > 0; }, 30s));
  ASSERT_TRUE(console_->scan());
  ASSERT_TRUE(loginReaches(login, "scanned")) << loginStatus(login);
  ASSERT_TRUE(console_->confirm(0));
  ASSERT_TRUE(loginReaches(login, "success")) << loginStatus(login);
  Json st = served_->get("/api/login/poll?id=" + login).json();
  std::string first = st.value("accountId", "");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(st.value("nickName", ""), "岚沃一号");
  EXPECT_TRUE(st.value("browserAlive", false));

  auto stored = app().store().Get(first);
  ASSERT_TRUE(stored);
  ASSERT_FALSE(console_->tokens().empty());
  std::string firstToken = console_->tokens().back();
  EXPECT_EQ(stored->token, firstToken);
  EXPECT_EQ(stored->userName, "gh_lanwo00001");
  ASSERT_TRUE(stored->cookies);
  EXPECT_TRUE(std::any_of(stored->cookies->begin(), stored->cookies->end(),
                          [](const mp::Cookie& c) { return c.name == "slave_sid"; }));
  Json view = stateAccount(first);
  ASSERT_TRUE(view.is_object());
  EXPECT_EQ(view.value("nickName", ""), "岚沃一号");
  EXPECT_TRUE(view.value("valid", false));
  EXPECT_TRUE(view.value("sessionAlive", false));

  // ---- verify: the running browser refreshes the client first ----
  Json t = runTask("/api/account/verify", {{"id", first}});
  ASSERT_TRUE(t.is_object()) << "verify did not end";
  EXPECT_EQ(t.value("kind", ""), "verify");
  EXPECT_EQ(t.value("title", ""), "检查登录态：岚沃一号");
  EXPECT_EQ(t.value("status", ""), "success") << t.dump();
  EXPECT_EQ(t.value("result", ""), "登录态有效（岚沃一号）");
  auto lines = taskLines(t);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "请求 " + mp::consoleOrigin());
  EXPECT_TRUE(has(lines, "已从浏览器刷新 token 与加密字段")) << t.dump();

  // ---- the accounts this login can switch to ----
  t = taskEnd(served_->get("/api/account/switchable?id=" + first).json().value("taskId", ""));
  ASSERT_TRUE(t.is_object()) << "switchable did not end";
  EXPECT_EQ(t.value("kind", ""), "switchable");
  EXPECT_EQ(t.value("title", ""), "获取可切换公众号：岚沃一号");
  ASSERT_EQ(t.value("status", ""), "success") << t.dump();
  auto list = parseJSON(t.value("result", ""));
  ASSERT_TRUE(list && list->is_array() && list->size() == 2) << t.value("result", "");
  // The dialog shows no original ids: userName stays empty.
  EXPECT_EQ((*list)[0], Json({{"nickName", "岚沃一号"}, {"userName", ""}, {"headImg", "/static/avatar1.png"},
                              {"current", true}}));
  EXPECT_EQ((*list)[1], Json({{"nickName", "岚沃二号"}, {"userName", ""}, {"headImg", "/static/avatar2.png"},
                              {"current", false}}));
  lines = taskLines(t);
  EXPECT_TRUE(has(lines, "打开后台首页，读取「切换账号」列表…"));
  EXPECT_TRUE(has(lines, "这个登录态下能切 2 个公众号"));

  // ---- switch to the second account: stored, selected, the old token dead ----
  t = runTask("/api/account/switch", {{"id", first}, {"userName", "ignored"}, {"nickName", "岚沃二号"}});
  ASSERT_TRUE(t.is_object()) << "switch did not end";
  EXPECT_EQ(t.value("kind", ""), "switch");
  EXPECT_EQ(t.value("title", ""), "切换公众号：岚沃二号");
  ASSERT_EQ(t.value("status", ""), "success") << t.dump();
  std::string second = t.value("result", "");
  ASSERT_NE(second, first);
  std::string secondToken = console_->tokens().back();
  ASSERT_NE(secondToken, firstToken);
  EXPECT_FALSE(console_->accountOfToken(firstToken)) << "the old token still works";
  ASSERT_TRUE(console_->accountOfToken(secondToken));
  EXPECT_EQ(console_->accountOfToken(secondToken)->userName, "gh_lanwo00002");
  lines = taskLines(t);
  EXPECT_TRUE(has(lines, "目标：岚沃二号"));
  EXPECT_TRUE(has(lines, "页面已切过去，读取新登录态…"));
  EXPECT_TRUE(has(lines, "新 token：" + secondToken.substr(0, 6) + "…，公众号：岚沃二号")) << t.dump();
  EXPECT_TRUE(has(lines, "已切换并选中「岚沃二号」"));
  auto two = app().store().Get(second);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->nickName, "岚沃二号");
  EXPECT_EQ(two->userName, "gh_lanwo00002");
  EXPECT_EQ(two->token, secondToken);
  EXPECT_EQ(two->profileDir, stored->profileDir);
  EXPECT_EQ(two->source, "同登录态切换");
  EXPECT_TRUE(two->valid);
  ASSERT_TRUE(two->cookies);
  EXPECT_FALSE(two->cookies->empty());
  EXPECT_EQ(app().store().ActiveID(), second);
  EXPECT_EQ(served_->get("/api/state").json().value("activeId", ""), second);

  // ---- select the first account again ----
  auto r = post("/api/account/active", {{"id", first}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), Json({{"activeId", first}}));
  EXPECT_EQ(app().store().ActiveID(), first);
  EXPECT_TRUE(stateAccount(first).value("active", false));
  EXPECT_TRUE(has(appLines(), "当前公众号切换为「岚沃一号」"));

  // ---- verify of a session the platform has ended ----
  console_->expireSessions();
  auto before = app().store().Get(second);
  ASSERT_TRUE(before);
  t = runTask("/api/account/verify", {{"id", second}});
  ASSERT_TRUE(t.is_object()) << "verify did not end";
  EXPECT_EQ(t.value("status", ""), "failed") << t.dump();
  EXPECT_EQ(t.value("error", ""), "登录态已失效，请重新扫码");
  auto after = app().store().Get(second);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->valid);
  EXPECT_EQ(after->token, before->token);
  EXPECT_TRUE(after->cookies && before->cookies && after->cookies->size() == before->cookies->size());
  EXPECT_FALSE(stateAccount(second).value("valid", true));

  // ---- remove: the shared browser stays for the other account, then goes with the last ----
  auto browser = app().logins().Browser(first);
  ASSERT_TRUE(browser);
  int pid = browser->pid();
  r = post("/api/account/remove", {{"id", second}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), Json({{"ok", true}}));
  EXPECT_FALSE(app().store().Get(second));
  EXPECT_FALSE(stateAccount(second).is_object());
  EXPECT_TRUE(has(appLines(), "已删除账号「岚沃二号」"));
  EXPECT_TRUE(app().logins().SessionAlive(first));

  r = post("/api/account/remove", {{"id", first}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), Json({{"ok", true}}));
  EXPECT_FALSE(stateAccount(first).is_object());
  EXPECT_FALSE(app().logins().Browser(first));
  EXPECT_TRUE(groupEnded(pid)) << "the removed account's browser still runs";
  EXPECT_FALSE(fs::exists(stored->profileDir));
}

TEST_F(AccountsApi, RefusedRequests) {
  mp::Account a;
  a.nickName = "岚沃一号";
  auto stored = app().store().Upsert(a);
  ASSERT_TRUE(stored) << stored.error().message();
  std::string known = stored->id;
  Json missing = {{"id", "nosuchaccount"}};
  struct Case {
    std::string method, path, body;
    int status;
    Json answer;
  };
  auto err = [](const std::string& m) { return Json({{"error", m}}); };
  const Json ok = {{"ok", true}};
  std::vector<Case> cases = {
      // Undecodable bodies.
      {"POST", "/api/account/active", "{", 400, err("参数格式错误")},
      {"POST", "/api/account/remove", "", 400, err("参数格式错误")},
      {"POST", "/api/account/verify", "[1]", 400, err("参数格式错误")},
      {"POST", "/api/account/switch", R"({"id": 5})", 400, err("参数格式错误")},
      {"POST", "/api/account/signbrowser", "not json", 400, err("参数格式错误")},
      // ... except for cancel, which ignores them.
      {"POST", "/api/login/cancel", "{", 200, ok},
      {"POST", "/api/login/cancel", "", 200, ok},
      {"POST", "/api/login/cancel", R"({"id":"lg999"})", 200, ok},
      // Unknown accounts and logins.
      {"POST", "/api/account/remove", missing.dump(), 404, err("账号不存在")},
      {"POST", "/api/account/verify", missing.dump(), 404, err("账号不存在")},
      {"GET", "/api/account/switchable?id=nosuchaccount", "", 404, err("账号不存在")},
      {"GET", "/api/account/switchable", "", 404, err("账号不存在")},
      {"POST", "/api/account/switch", R"({"id":"nosuchaccount","nickName":"岚沃二号"})", 404, err("账号不存在")},
      {"POST", "/api/account/signbrowser", missing.dump(), 404, err("账号不存在")},
      {"GET", "/api/login/poll?id=lg999", "", 404, err("登录会话不存在")},
      {"GET", "/api/login/poll", "", 404, err("登录会话不存在")},
      // Selecting an unknown account is a refused input, not a missing one.
      {"POST", "/api/account/active", missing.dump(), 400, err("账号不存在: nosuchaccount")},
      // No method is checked: another method gets the same answer, never 405.
      {"PUT", "/api/account/remove", missing.dump(), 404, err("账号不存在")},
      {"DELETE", "/api/account/verify", "{", 400, err("参数格式错误")},
      {"GET", "/api/login/cancel", "", 200, ok},
      {"PATCH", "/api/account/active", Json({{"id", known}}).dump(), 200, Json({{"activeId", known}})},
      {"POST", "/api/login/poll?id=lg999", "", 404, err("登录会话不存在")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    auto r = served_->call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json(), c.answer) << r.body;
  }
  // Nothing refused changed the store: the one account is still there, selected by the PATCH.
  EXPECT_EQ(app().store().Accounts().size(), 1u);
  EXPECT_EQ(app().store().ActiveID(), known);
  EXPECT_EQ(app().tasks().RecentJSON().size(), 0u);
}

}  // namespace
