// The account and login endpoints over real HTTP: an App served on 127.0.0.1 whose console
// origin is the substitute console, with Chromium under a display for the logins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "app/util.h"
#include "console/substitute.h"
#include "mp/origin.h"
#include "support/browser_env.h"
#include "support/console_app.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The common ground of these tests: a fresh app and substitute console for each test, requests
// over HTTP, and helpers that turn replies, tasks and logs into values easy to compare. Tests also
// reach into the app's store directly, to prepare accounts and to see what a request really
// changed.
class AccountsApi : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = std::make_unique<ConsoleApp>();
    console_ = world_->console;
    served_ = world_->served.get();
  }
  // Takes the served app down with it, so served_ must not be used afterwards.
  void TearDown() override { world_.reset(); }
  // Both conditions are needed: a display to show the browser on and an executable at the Chromium
  // path.
  static bool canBrowse() { return std::getenv("DISPLAY") && access(chromiumPath().c_str(), X_OK) == 0; }

  app::App& app() { return *served_->app; }
  // For bodies that are valid JSON; tests of broken bodies call served_->post or served_->call
  // with raw text.
  apptest::Reply post(const std::string& path, const Json& body) { return served_->post(path, body.dump()); }

  // Folds a poll into one string for comparing and printing: "waiting", "http 404" for a refused
  // poll, or "failed: " with the message.
  std::string loginStatus(const std::string& id) {
    auto r = served_->get("/api/login/poll?id=" + id);
    if (r.status != 200) return "http " + std::to_string(r.status);
    Json j = r.json();
    std::string s = j.value("status", "?");
    if (s == "failed") s += ": " + j.value("message", "");
    return s;
  }
  // Waits for the exact string, so a login that fails keeps this waiting to the 30 s bound;
  // callers then print loginStatus to show why.
  bool loginReaches(const std::string& id, const std::string& want) {
    return waitUntil([&] { return loginStatus(id) == want; }, 30s);
  }

  // The task once it has ended (null JSON when it does not end within the bound).
  Json taskEnd(const std::string& id) {
    return served_->taskEnd(id, 120s);
  }
  Json runTask(const std::string& path, const Json& body) { return served_->runTask(path, body, 120s); }
  // A task without a logs member gives no lines, and so does the null JSON of a task that did not
  // end in time.
  static std::vector<std::string> taskLines(const Json& t) {
    std::vector<std::string> out;
    if (t.contains("logs"))
      for (auto& l : t["logs"]) out.push_back(l.value("text", ""));
    return out;
  }
  // Matches whole lines, so a longer line that contains s does not count.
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
    // Held in a named value because the loop walks references into it; the account returned is a
    // copy.
    Json state = served_->get("/api/state").json();
    for (auto& a : state["accounts"])
      if (a.value("id", "") == id) return a;
    return Json();
  }

  // A stored account; the store's copy.
  mp::Account add(const std::string& nick, const std::string& token = "",
                  std::optional<std::vector<mp::Cookie>> cookies = std::nullopt, std::string userName = "") {
    mp::Account a;
    a.nickName = nick;
    // Without a given name the accounts become gh_1, gh_2 and so on, so that no two of one test
    // share a user name by accident.
    a.userName = userName.empty() ? "gh_" + std::to_string(++added_) : userName;
    a.token = token;
    a.cookies = std::move(cookies);
    // Starts out valid, so a check that marks the account invalid leaves a visible change.
    a.valid = true;
    auto r = app().store().Upsert(a);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : a;
  }
  // A live console session for the login's account at index, made the way the login page's
  // script makes it (without a browser): its token and cookies.
  std::pair<std::string, std::vector<mp::Cookie>> liveSession(size_t account) {
    auto fetch = [](const std::string& method, const std::string& path) {
      http::ClientRequest req;
      req.method = method;
      req.url = siteURL(path);
      req.timeout = 30s;
      // A followed redirect would hand back another reply than the one whose Set-Cookie header is
      // read below.
      req.redirects = http::Redirects::Manual;
      auto r = http::fetch(Context::background(), req);
      EXPECT_TRUE(r) << r.error().message();
      return r ? *r : http::ClientResponse{};
    };
    std::string page = fetch("GET", "/cgi-bin/loginpage").body;
    auto at = page.find("const qr = \"");
    EXPECT_NE(at, std::string::npos);
    // 12 is the length of the searched text, opening quote included. With the match at 0 and the
    // value ab, the closing quote is at 14, and 14 - 0 - 12 gives 2 characters.
    std::string qr = page.substr(at + 12, page.find('"', at + 12) - at - 12);
    // Stands in for the phone. It has to come after the page was fetched, which supplies the code,
    // and before the login request that uses the code.
    EXPECT_TRUE(console_->confirm(account));
    auto login = fetch("POST", "/cgi-bin/bizlogin?action=login&qr=" + qr);
    std::string sid = login.headers.get("Set-Cookie");
    // Drops the cookie's attributes: "slave_sid=abc; Path=/" becomes "slave_sid=abc", and the part
    // after the equals sign becomes the value. Without a semicolon the whole header is kept.
    sid = sid.substr(0, sid.find(';'));
    EXPECT_TRUE(sid.starts_with("slave_sid=")) << sid;
    mp::Cookie c;
    c.name = "slave_sid";
    c.value = sid.substr(sid.find('=') + 1);
    c.domain = mp::CookieDomain();
    c.path = "/";
    // The newest token belongs to the login just made, so sessions must be made one after another,
    // not in parallel.
    return {console_->tokens().back(), {c}};
  }
  // Ids of the state view's accounts, in display order.
  std::vector<std::string> shownOrder() {
    std::vector<std::string> out;
    Json state = served_->get("/api/state").json();
    for (auto& a : state["accounts"]) out.push_back(a.value("id", ""));
    return out;
  }

  // Owns the served app; TearDown destroys it.
  std::unique_ptr<ConsoleApp> world_;
  std::shared_ptr<SubstituteConsole> console_;
  // Borrowed from world_ and valid as long as that is.
  apptest::Served* served_ = nullptr;
  int added_ = 0;
};

// One long walk through an account's life in which each section builds on the state the one before
// left: login, check, list, switch there and back, expiry, removal. Moving or dropping a section
// changes what the later ones start from.
TEST_F(AccountsApi, LoginCheckSwitchSelectAndRemove) {
  if (!canBrowse()) GTEST_SKIP() << "needs a display and Chromium";

  // ---- QR login: start, poll, the phone scans and confirms ----
  auto start = served_->post("/api/login/start", "");
  ASSERT_EQ(start.status, 200) << start.body;
  std::string login = start.json().value("sessionId", "");
  ASSERT_FALSE(login.empty()) << start.body;
  ASSERT_TRUE(loginReaches(login, "waiting")) << loginStatus(login);
  // The scan needs an issued code, so this waits for the console's own count and does not infer it
  // from the login's status.
  ASSERT_TRUE(waitUntil([&] { return console_->qrIssued() > 0; }, 30s));
  ASSERT_TRUE(console_->scan());
  // The login rests in this state until the phone confirms, so polling cannot miss it.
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
  // Kept as a copy to compare with after the switch, when back() gives a newer token.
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
  // The order matters here: the request is announced before anything else, while the refresh line
  // below may stand anywhere in the log.
  EXPECT_EQ(lines.front(), "请求 " + mp::consoleOrigin());
  EXPECT_TRUE(has(lines, "已从浏览器刷新 token 与加密字段")) << t.dump();

  // ---- the accounts this login can switch to ----
  t = taskEnd(served_->get("/api/account/switchable?id=" + first).json().value("taskId", ""));
  ASSERT_TRUE(t.is_object()) << "switchable did not end";
  EXPECT_EQ(t.value("kind", ""), "switchable");
  EXPECT_EQ(t.value("title", ""), "获取可切换公众号：岚沃一号");
  ASSERT_EQ(t.value("status", ""), "success") << t.dump();
  // The result is a string that itself holds JSON, so it needs a second parse after the reply's
  // own.
  auto list = parseJSON(t.value("result", ""));
  // Checked in this order so that the indexing below is reached with a parsed array of two
  // entries.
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
  // A finished switch reports the id of the account it stored. The request's user name was
  // "ignored", which matches no account, so the target was found by its nick name.
  std::string second = t.value("result", "");
  ASSERT_NE(second, first);
  std::string secondToken = console_->tokens().back();
  ASSERT_NE(secondToken, firstToken);
  // The substitute console ends the old token on a switch, so the first account's stored session
  // is dead from here on.
  EXPECT_FALSE(console_->accountOfToken(firstToken)) << "the old token still works";
  ASSERT_TRUE(console_->accountOfToken(secondToken));
  // The original id comes from the new session, since the switch list had left it empty.
  EXPECT_EQ(console_->accountOfToken(secondToken)->userName, "gh_lanwo00002");
  lines = taskLines(t);
  EXPECT_TRUE(has(lines, "目标：岚沃二号"));
  EXPECT_TRUE(has(lines, "页面已切过去，读取新登录态…"));
  // The log shows the first six characters of the token, followed by an ellipsis.
  EXPECT_TRUE(has(lines, "新 token：" + secondToken.substr(0, 6) + "…，公众号：岚沃二号")) << t.dump();
  EXPECT_TRUE(has(lines, "已切换并选中「岚沃二号」"));
  auto two = app().store().Get(second);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->nickName, "岚沃二号");
  EXPECT_EQ(two->userName, "gh_lanwo00002");
  EXPECT_EQ(two->token, secondToken);
  // Both accounts live in the same browser profile. The removal at the end depends on this: the
  // directory may go with the last of them.
  EXPECT_EQ(two->profileDir, stored->profileDir);
  EXPECT_EQ(two->source, "同登录态切换");
  EXPECT_TRUE(two->valid);
  ASSERT_TRUE(two->cookies);
  EXPECT_FALSE(two->cookies->empty());
  EXPECT_EQ(app().store().ActiveID(), second);
  EXPECT_EQ(served_->get("/api/state").json().value("activeId", ""), second);

  // ---- switching back to an account already stored updates it: same id, quota, group ----
  ASSERT_TRUE(app().store().SetQuota(first, 4));
  // The quota above and this group are set before switching back, so that a switch which replaced
  // the stored account instead of updating it would lose them.
  ASSERT_TRUE(app().store().SetAccountOptions(first, std::nullopt, "甲组", std::nullopt));
  // Through the first account (the second one shares the same browser: see login_e2e_test).
  t = runTask("/api/account/switch", {{"id", first}, {"userName", ""}, {"nickName", "岚沃一号"}});
  ASSERT_TRUE(t.is_object()) << "switch did not end";
  ASSERT_EQ(t.value("status", ""), "success") << t.dump();
  EXPECT_EQ(t.value("result", ""), first);
  EXPECT_FALSE(console_->accountOfToken(secondToken)) << "the old token still works";
  auto back = app().store().Get(first);
  ASSERT_TRUE(back);
  // The id stays, the token is the one issued by this second switch.
  EXPECT_EQ(back->token, console_->tokens().back());
  EXPECT_EQ(back->publishLimit, 4);
  EXPECT_EQ(back->group, "甲组");
  EXPECT_EQ(back->profileDir, stored->profileDir);
  // No third account: the switch back found the stored one.
  EXPECT_EQ(app().store().Accounts().size(), 2u);
  EXPECT_EQ(app().store().ActiveID(), first);

  // ---- select the first account again ----
  auto r = post("/api/account/active", {{"id", first}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), Json({{"activeId", first}}));
  // The switch back had already selected this account; selecting it once more is accepted and
  // answered in the same way.
  EXPECT_EQ(app().store().ActiveID(), first);
  EXPECT_TRUE(stateAccount(first).value("active", false));
  EXPECT_TRUE(has(appLines(), "当前公众号切换为「岚沃一号」"));

  // ---- verify of a session the platform has ended ----
  console_->expireSessions();
  // The state before the failed check, to show below that validity changes while token and cookies
  // stay.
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
  // The default is true so that a missing member fails the test. Where true is expected, the
  // defaults are false for the same reason.
  EXPECT_FALSE(stateAccount(second).value("valid", true));

  // ---- remove: the shared browser stays for the other account, then goes with the last ----
  auto browser = app().logins().Browser(first);
  ASSERT_TRUE(browser);
  // Read while the browser is up, because after the removal it can no longer be had from the app.
  int pid = browser->pid();
  r = post("/api/account/remove", {{"id", second}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), Json({{"ok", true}}));
  EXPECT_FALSE(app().store().Get(second));
  EXPECT_FALSE(stateAccount(second).is_object());
  EXPECT_TRUE(has(appLines(), "已删除账号「岚沃二号」"));
  // The profile still has an account using it, so removing the other one must not stop the
  // browser.
  EXPECT_TRUE(app().logins().SessionAlive(first));

  r = post("/api/account/remove", {{"id", first}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), Json({{"ok", true}}));
  EXPECT_FALSE(stateAccount(first).is_object());
  EXPECT_FALSE(app().logins().Browser(first));
  // With no account left on the profile, the browser's processes must end and the directory must
  // go too.
  EXPECT_TRUE(groupEnded(pid)) << "the removed account's browser still runs";
  EXPECT_FALSE(fs::exists(stored->profileDir));
}

// One table of requests against one app, compared by status and by the whole JSON answer. The
// table also fixes the difference between 400 for an unreadable body or refused input and 404 for
// an unknown account or login.
TEST_F(AccountsApi, RefusedRequests) {
  mp::Account a;
  a.nickName = "岚沃一号";
  // One known account, needed for the request near the end of the table that succeeds, and as
  // proof that the refused ones left the store alone.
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
    // Names the request in any failure inside the loop, which otherwise would point at the same
    // lines for every case.
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    auto r = served_->call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json(), c.answer) << r.body;
  }
  // Nothing refused changed the store: the one account is still there, selected by the PATCH.
  EXPECT_EQ(app().store().Accounts().size(), 1u);
  // The refused selection of an unknown id comes earlier in the table and must not show here.
  EXPECT_EQ(app().store().ActiveID(), known);
  // A refused check, switch or listing must be turned away before a task is created.
  EXPECT_EQ(app().tasks().RecentJSON().size(), 0u);
}

// The requests of this table must answer 400 and leave the account as it was. An unknown account
// is a 400 in these endpoints too, unlike the 404 that remove and verify give.
TEST_F(AccountsApi, BulkRefusals) {
  auto a = add("岚沃一号");
  // A value that a wrongly accepted request would overwrite, since the batch cases that name this
  // account send the number 1.
  ASSERT_TRUE(app().store().SetQuota(a.id, 7));
  struct Case {
    std::string path, body;
    std::string error;
  };
  // The cases also fix details: a wrong type counts as a broken body, a missing dir is refused
  // like dir 2, an empty selection is reported before an unknown action, and action names are
  // case-sensitive, so "Quota" is unknown.
  std::vector<Case> cases = {
      {"/api/account/options", "{", "参数格式错误"},
      {"/api/account/options", R"({"id":")" + a.id + R"(","disabled":"yes"})", "参数格式错误"},
      {"/api/account/options", R"({"id":"nosuchaccount","note":"x"})", "账号不存在: nosuchaccount"},
      {"/api/account/move", "", "参数格式错误"},
      {"/api/account/move", R"({"id":")" + a.id + R"(","dir":2})", "dir 只能是 -1 或 1"},
      {"/api/account/move", R"({"id":")" + a.id + R"("})", "dir 只能是 -1 或 1"},
      {"/api/account/move", R"({"id":"nosuchaccount","dir":-1})", "账号不存在: nosuchaccount"},
      {"/api/accounts/batch", "[", "参数格式错误"},
      {"/api/accounts/batch", R"({"ids":[],"action":"explode"})", "没有选中任何账号"},
      {"/api/accounts/batch", R"({"action":"quota","number":1})", "没有选中任何账号"},
      {"/api/accounts/batch", R"({"ids":[")" + a.id + R"("],"action":"explode","number":1})",
       "不认识的批量操作: explode"},
      {"/api/accounts/batch", R"({"ids":[")" + a.id + R"("],"action":"Quota","number":1})", "不认识的批量操作: Quota"},
      {"/api/accounts/verifyall", R"({"ids":["nosuchaccount","other"]})", "没有可检查的账号"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto r = served_->post(c.path, c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json(), Json({{"error", c.error}})) << r.body;
  }
  auto after = app().store().Get(a.id);
  ASSERT_TRUE(after);
  // Still the 7 from above, not the 1 sent with the refused batches.
  EXPECT_EQ(after->publishLimit, 7);
  EXPECT_EQ(after->note, "");
  EXPECT_FALSE(after->disabled);
  EXPECT_EQ(app().tasks().RecentJSON().size(), 0u);
  // With no account at all, checking all of them is refused too.
  ASSERT_TRUE(app().store().Remove(a.id));
  // An empty body asks for every account, so with an empty store the answer is the same as for ids
  // that are all unknown.
  auto r = served_->post("/api/accounts/verifyall", "");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json(), Json({{"error", "没有可检查的账号"}}));
}

TEST_F(AccountsApi, OptionsAndMove) {
  add("一号");
  add("二号");
  add("三号");
  // The ids are taken from the view, so the test does not depend on where the store puts new
  // accounts.
  auto order = shownOrder();
  ASSERT_EQ(order.size(), 3u);
  const std::string x = order[0], y = order[1], z = order[2];

  // Checks the reply alone; callers look at the store or the order afterwards to see the effect.
  auto ok = [&](const std::string& path, const Json& body) {
    auto r = post(path, body);
    EXPECT_EQ(r.status, 200) << path << " " << body.dump() << ": " << r.body;
    EXPECT_EQ(r.json(), Json({{"ok", true}}));
  };
  // The group has blanks around it on purpose; it is stored trimmed, as the note is further down.
  ok("/api/account/options", {{"id", x}, {"disabled", true}, {"group", " 甲组 "}, {"note", "旧"}});
  auto a = app().store().Get(x);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->disabled);
  EXPECT_EQ(a->group, "甲组");
  EXPECT_EQ(a->note, "旧");
  // Members left out (or null) leave their option alone.
  ok("/api/account/options", {{"id", x}, {"note", " x "}, {"group", nullptr}});
  a = app().store().Get(x);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->disabled);
  EXPECT_EQ(a->group, "甲组");
  EXPECT_EQ(a->note, "x");
  // An empty string clears the group, whereas null or leaving it out keeps it. The note is left
  // out here and must survive.
  ok("/api/account/options", {{"id", x}, {"disabled", false}, {"group", ""}});
  a = app().store().Get(x);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->disabled);
  EXPECT_EQ(a->group, "");
  EXPECT_EQ(a->note, "x");

  // The moves build on one another: after is the whole order once this move and those before it
  // are done.
  struct Move {
    std::string id;
    int dir;
    std::vector<std::string> after;
  };
  // Neighbours swap and the ends do not wrap around. From x y z, y up gives y x z and y down
  // restores it; then x down twice gives y x z and y z x.
  std::vector<Move> moves = {
      {x, -1, {x, y, z}},  // the first one up: no change
      {z, 1, {x, y, z}},   // the last one down: no change
      {y, -1, {y, x, z}},
      {y, 1, {x, y, z}},
      {x, 1, {y, x, z}},
      {x, 1, {y, z, x}},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.id + " " + std::to_string(m.dir));
    ok("/api/account/move", {{"id", m.id}, {"dir", m.dir}});
    EXPECT_EQ(shownOrder(), m.after);
  }
}

// Each action's reply, log line and effect, run in order on the same three accounts. Later cases
// rely on earlier ones, so the order of the table is part of the test.
TEST_F(AccountsApi, BatchActions) {
  const std::string missing = "nosuchaccount";
  auto a = add("一号").id, b = add("二号").id, c = add("三号").id;
  // Two quotas of 5 and, below, a published count of 1 on all three accounts make a reset to 0
  // visible and show which accounts an action did not reach.
  ASSERT_TRUE(app().store().SetQuota(a, 5));
  ASSERT_TRUE(app().store().SetQuota(b, 5));
  ASSERT_TRUE(app().store().IncPublished(a));
  ASSERT_TRUE(app().store().IncPublished(b));
  ASSERT_TRUE(app().store().IncPublished(c));

  // An account that is not stored gives a default one, so a check on it compares default values
  // instead of dereferencing nothing.
  auto acc = [&](const std::string& id) {
    auto x = app().store().Get(id);
    return x ? *x : mp::Account{};
  };
  // check runs after the reply and the log line have been compared and looks at the store itself.
  struct Case {
    Json body;
    Json answer;
    std::string logLine;
    std::function<void()> check;
  };
  auto notStored = [&](const std::string& id) { return "账号不存在: " + id; };
  std::vector<Case> cases = {
      {{{"ids", Json::array({a, b})}, {"action", "quota"}, {"number", -3}},
       {{"done", 2}, {"failed", 0}},
       "批量设置 2 个账号的发布数量为 -3",
       [&] {
         // The -3 is stored as 0, while the log line keeps the number as it was sent.
         EXPECT_EQ(acc(a).publishLimit, 0);
         EXPECT_EQ(acc(b).publishLimit, 0);
       }},
      {{{"ids", Json::array({a, missing})}, {"action", "quota"}, {"number", 9}},
       {{"done", 1}, {"failed", 1}, {"errors", Json::array({notStored(missing)})}},
       "批量设置 1 个账号的发布数量为 9",
       [&] { EXPECT_EQ(acc(a).publishLimit, 9); }},
      {{{"ids", Json::array({a, missing, c})}, {"action", "group"}, {"value", " 甲组 "}},
       {{"done", 2}, {"failed", 1}, {"errors", Json::array({notStored(missing)})}},
       "批量把 2 个账号分组设为「 甲组 」",
       [&] {
         // Stored without the blanks, though the log line quotes the value as sent. b was not in
         // the list and stays without a group, and the unknown id between a and c does not stop
         // the batch.
         EXPECT_EQ(acc(a).group, "甲组");
         EXPECT_EQ(acc(b).group, "");
         EXPECT_EQ(acc(c).group, "甲组");
       }},
      {{{"ids", Json::array({c})}, {"action", "group"}, {"value", ""}},
       {{"done", 1}, {"failed", 0}},
       "批量把 1 个账号分组设为「」",
       [&] { EXPECT_EQ(acc(c).group, ""); }},
      {{{"ids", Json::array({a, b})}, {"action", "disable"}},
       {{"done", 2}, {"failed", 0}},
       "批量取消 2 个账号的参与发布",
       [&] {
         EXPECT_TRUE(acc(a).disabled);
         EXPECT_TRUE(acc(b).disabled);
         EXPECT_FALSE(acc(c).disabled);
       }},
      {{{"ids", Json::array({b})}, {"action", "enable"}},
       {{"done", 1}, {"failed", 0}},
       "批量设置 1 个账号参与发布",
       [&] {
         // Enabling b must leave a disabled, as the case before left it.
         EXPECT_TRUE(acc(a).disabled);
         EXPECT_FALSE(acc(b).disabled);
       }},
      // An id that is not stored is no failure of a reset.
      {{{"ids", Json::array({a, missing})}, {"action", "reset"}},
       {{"done", 2}, {"failed", 0}},
       "批量清零 2 个账号的已发数",
       [&] {
         // Only a was named among the stored accounts, so b and c keep the 1 from the setup, and
         // the unknown id is counted as done.
         EXPECT_EQ(acc(a).published, 0);
         EXPECT_EQ(acc(b).published, 1);
         EXPECT_EQ(acc(c).published, 1);
       }},
      // An empty id clears every account's count.
      {{{"ids", Json::array({""})}, {"action", "reset"}},
       {{"done", 1}, {"failed", 0}},
       "批量清零 1 个账号的已发数",
       [&] {
         // Both were still at 1 after the case before, so the one empty id reached them, yet the
         // reply counts it as a single item.
         EXPECT_EQ(acc(b).published, 0);
         EXPECT_EQ(acc(c).published, 0);
       }},
      {{{"ids", Json::array({c, missing})}, {"action", "delete"}},
       {{"done", 1}, {"failed", 1}, {"errors", Json::array({notStored(missing)})}},
       "批量删除 1 个账号",
       [&] {
         // The unknown id fails on its own and the stored one is still deleted; the accounts not
         // named remain.
         EXPECT_FALSE(app().store().Get(c));
         EXPECT_TRUE(app().store().Get(a));
         EXPECT_TRUE(app().store().Get(b));
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body.dump());
    auto r = post("/api/accounts/batch", k.body);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), k.answer) << r.body;
    auto lines = appLines();
    ASSERT_FALSE(lines.empty());
    // Compared with the last line of the app's log, so the action must write its summary after
    // anything else it logs.
    EXPECT_EQ(lines.back(), k.logLine);
    k.check();
  }
}

// Two live sessions and a dead one in a single task: a dead session is recorded for its account
// and does not stop the checks after it.
TEST_F(AccountsApi, VerifyAllChecksOneAfterAnother) {
  // Both sessions must be alive at the same time, so they come from two separate logins and not
  // from a switch, which would end the first.
  auto [t1, c1] = liveSession(0);
  auto [t2, c2] = liveSession(1);
  auto one = add("岚沃一号", t1, c1, "gh_lanwo00001");
  // A made-up token and an empty cookie list: a session the console did not issue.
  auto dead = add("失效号", "1234567", std::vector<mp::Cookie>{});
  auto two = add("岚沃二号", t2, c2, "gh_lanwo00002");
  auto order = shownOrder();
  ASSERT_EQ(order.size(), 3u);
  auto name = [&](const std::string& id) { return app().store().Get(id)->Display(); };

  // No body: every account, in display order.
  auto r = served_->post("/api/accounts/verifyall", "");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().value("count", 0), 3);
  Json t = taskEnd(r.json().value("taskId", ""));
  ASSERT_TRUE(t.is_object()) << "verifyall did not end";
  EXPECT_EQ(t.value("kind", ""), "verifyall");
  EXPECT_EQ(t.value("title", ""), "检查登录态（3 个账号）");
  // The task counts as successful although one account failed; the failure shows in the result
  // text, the lines and the store.
  EXPECT_EQ(t.value("status", ""), "success") << t.dump();
  EXPECT_EQ(t.value("result", ""), "检查完成：2 个有效，1 个失效");
  // Built from the displayed order, two lines per account. If the dead one were second, its lines
  // would be "[2/3] 失效号" and the one with the cross.
  std::vector<std::string> want;
  for (size_t i = 0; i < order.size(); i++) {
    want.push_back("[" + std::to_string(i + 1) + "/3] " + name(order[i]));
    if (order[i] == dead.id) want.push_back("  ✗ 登录态已失效，请重新扫码");
    else want.push_back(order[i] == one.id ? "  ✓ 有效（岚沃一号）" : "  ✓ 有效（岚沃二号）");
  }
  auto lines = taskLines(t);
  std::vector<std::string> marked;  // the client's own lines left out
  for (auto& l : lines)
    if (l.starts_with("[") || l.starts_with("  ")) marked.push_back(l);
  EXPECT_EQ(marked, want) << t.dump();
  EXPECT_FALSE(app().store().Get(dead.id)->valid);
  // A failed check changes the validity and keeps the stored token.
  EXPECT_EQ(app().store().Get(dead.id)->token, "1234567");
  EXPECT_TRUE(app().store().Get(one.id)->valid);

  // Given ids: those stored, in the given order, each once per mention.
  r = post("/api/accounts/verifyall", {{"ids", Json::array({two.id, "nosuchaccount", two.id})}});
  ASSERT_EQ(r.status, 200) << r.body;
  // Three ids were sent: the unknown one is dropped and the repeated one counts twice, which
  // leaves 2.
  EXPECT_EQ(r.json().value("count", 0), 2);
  t = taskEnd(r.json().value("taskId", ""));
  ASSERT_TRUE(t.is_object()) << "verifyall did not end";
  EXPECT_EQ(t.value("title", ""), "检查登录态（2 个账号）");
  // Without a failure the summary has its own wording, not "0 failed".
  EXPECT_EQ(t.value("result", ""), "检查完成：2 个全部有效") << t.dump();
  lines = taskLines(t);
  EXPECT_TRUE(has(lines, "[1/2] 岚沃二号"));
  EXPECT_TRUE(has(lines, "[2/2] 岚沃二号"));
  // The account is really checked twice; the second mention is not answered from the first.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "  ✓ 有效（岚沃二号）"), 2);
}

TEST_F(AccountsApi, StoppedVerifyAllEndsWithWhatItReached) {
  // The console's home page held open on the second check until the test lets it go.
  struct Gate {
    // Guards calls and open, which the console's handler and the test both use.
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    bool open = false;
  };
  // Shared with the route's handler, which may still run or be kept after the test body has
  // returned.
  auto gate = std::make_shared<Gate>();
  console_->route("/cgi-bin/home", [gate](const http::Request&) {
    std::unique_lock lk(gate->mu);
    // Taken under the lock, so each request gets its own number and just one can be the second.
    int n = ++gate->calls;
    gate->cv.notify_all();
    // Waiting gives up the lock, so the test can read calls in the meantime. The 60 s bound frees
    // the handler even if it is never released.
    if (n == 2) gate->cv.wait_for(lk, 60s, [&] { return gate->open; });
    // No name: a home page naming another account than the checked one fails the check.
    return http::Response::text(200, R"(<script>wx={cgiData:{}}</script>)", "text/html");
  });
  auto release = [gate] {
    std::lock_guard lk(gate->mu);
    gate->open = true;
    gate->cv.notify_all();
  };
  // Five accounts, so that three are left unreached when the task stops on the second; their
  // tokens run from 1001 to 1005.
  for (int i = 1; i <= 5; i++) add(fmt::format("号{}", i), "100" + std::to_string(i));
  // An empty object selects every account, as an empty body does.
  auto r = served_->post("/api/accounts/verifyall", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().value("count", 0), 5);
  std::string task = r.json().value("taskId", "");
  // Stopping earlier could hit the first check; the second request inside the gate shows that the
  // first one is done.
  bool held = waitUntil([&] {
    std::lock_guard lk(gate->mu);
    return gate->calls == 2;
  }, 30s);
  // The ASSERT below leaves the test, so a handler that may be waiting is let go first.
  if (!held) release();
  ASSERT_TRUE(held);
  auto stop = post("/api/task/stop", {{"id", task}});
  EXPECT_EQ(stop.status, 200) << stop.body;
  // The gate is still shut here, so the task has to end by giving up the open request, not by
  // receiving its answer.
  Json t = taskEnd(task);
  // Before the assertions, so that none of them can leave the handler waiting.
  release();
  ASSERT_TRUE(t.is_object()) << "verifyall did not end";
  EXPECT_EQ(t.value("status", ""), "success") << t.dump();
  // The first account passed and the interrupted second one counts as failed; the three not
  // reached appear in neither number. The status is still success, though the task was stopped.
  EXPECT_EQ(t.value("result", ""), "检查完成：1 个有效，1 个失效");
  auto lines = taskLines(t);
  EXPECT_TRUE(has(lines, "[2/5] 号2"));
  EXPECT_FALSE(has(lines, "[3/5] 号3")) << t.dump();
  {
    std::lock_guard lk(gate->mu);
    // No check after the stop asked for the home page.
    EXPECT_EQ(gate->calls, 2);
  }
}

// The endpoint answers before the browser is up, so success and failure both arrive later, in the
// app's log.
TEST_F(AccountsApi, SignBrowserOpensInTheBackground) {
  // This directory is not created, which is what makes the first request fail.
  std::string gone = (fs::path(served_->dir.path()) / "data" / "profiles" / "gone").string();
  mp::Account missing;
  missing.nickName = "无目录号";
  missing.profileDir = gone;
  auto m = app().store().Upsert(missing);
  ASSERT_TRUE(m) << m.error().message();
  auto r = post("/api/account/signbrowser", {{"id", m->id}});
  // Answered with 200 although the opening will fail; the caller learns of it from the log line
  // below.
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), Json({{"ok", true}}));
  EXPECT_TRUE(waitUntil([&] { return has(appLines(), "打开签名浏览器失败: 浏览器数据目录不存在: " + gone); }))
      << "no failure line";

  // The failure above needs no browser, so it is tested before the skip.
  if (!canBrowse()) GTEST_SKIP() << "needs a display and Chromium";
  std::string dir = (fs::path(served_->dir.path()) / "data" / "profiles" / "kept").string();
  // The opening refuses a profile whose directory does not exist.
  fs::create_directories(dir);
  mp::Account kept;
  kept.nickName = "有目录号";
  kept.profileDir = dir;
  auto k = app().store().Upsert(kept);
  ASSERT_TRUE(k) << k.error().message();
  r = post("/api/account/signbrowser", {{"id", k->id}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), Json({{"ok", true}}));
  EXPECT_TRUE(waitUntil([&] { return has(appLines(), "签名浏览器已就绪：有目录号"); }, 60s)) << "no ready line";
  auto b = app().logins().Browser(k->id);
  ASSERT_TRUE(b);
  // The browser carries the id of the account it was opened for.
  EXPECT_EQ(b->instanceTag(), k->id);
  EXPECT_TRUE(stateAccount(k->id).value("sessionAlive", false));
}

}  // namespace

namespace {

// A check whose session turns out to be another account's: the check fails, the account is
// marked invalid, its stored session stays as it was.
class CheckedSession : public AccountsApi {};

// The single check and the bulk check must both notice the wrong owner, though they report it in
// different places: the first fails its task, the second completes and marks the account's line.
TEST_F(CheckedSession, OfAnotherAccountIsNotTakenAsValid) {
  // The session of 岚沃二号 stored under 岚沃一号 (as a check that took a shared browser's
  // session for the wrong account left it).
  auto [token, cookies] = liveSession(1);
  struct Case {
    std::string path;
    std::function<Json(const std::string& id)> body;
    std::string failure;  // the task's error, or the line of the account
  };
  std::vector<Case> cases = {
      {"/api/account/verify", [](const std::string& id) { return Json{{"id", id}}; },
       "登录态属于「岚沃二号」，不是「岚沃一号」"},
      {"/api/accounts/verifyall", [](const std::string& id) { return Json{{"ids", Json::array({id})}}; },
       "  ✗ 登录态属于「岚沃二号」，不是「岚沃一号」"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new account for each case, since the check before has left its account invalid; the
    // removal at the end of the loop keeps the cases apart.
    auto one = add("岚沃一号", token, cookies);
    Json t = runTask(c.path, c.body(one.id));
    ASSERT_TRUE(t.is_object()) << "the check did not end";
    if (c.path == "/api/account/verify") {
      EXPECT_EQ(t.value("status", ""), "failed") << t.dump();
      EXPECT_EQ(t.value("error", ""), c.failure) << t.dump();
    } else {
      EXPECT_EQ(t.value("result", ""), "检查完成：0 个有效，1 个失效") << t.dump();
      EXPECT_TRUE(has(taskLines(t), c.failure)) << t.dump();
    }
    auto after = app().store().Get(one.id);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->valid);
    // A mismatch must not cost the stored session: the token stays, and the number of cookies does
    // too.
    EXPECT_EQ(after->token, token);
    ASSERT_TRUE(after->cookies);
    EXPECT_EQ(after->cookies->size(), cookies.size());
    ASSERT_TRUE(app().store().Remove(one.id));
  }
}

// Whose session it is goes by the user name where both sides have one: an account renamed on
// the platform still checks out; an account of the same nick name but another user name does
// not.
TEST_F(CheckedSession, GoesByTheUserName) {
  auto [token, cookies] = liveSession(0);  // 岚沃一号, gh_lanwo00001
  struct Case {
    std::string nick, userName;
    std::string status, outcome;  // the task's status and its result or error
  };
  // The same session is checked under three names. The first matches by user name and reports the
  // current nick name. In the second the nick names are equal, so the message tells the two apart
  // by user name; in the third it uses the nick names.
  std::vector<Case> cases = {
      {"改名前的名字", "gh_lanwo00001", "success", "登录态有效（岚沃一号）"},
      {"岚沃一号", "gh_lanwo00002", "failed", "登录态属于「gh_lanwo00001」，不是「gh_lanwo00002」"},
      {"岚沃二号", "gh_lanwo00002", "failed", "登录态属于「岚沃一号」，不是「岚沃二号」"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.nick + " " + c.userName);
    auto acc = add(c.nick, token, cookies, c.userName);
    Json t = runTask("/api/account/verify", {{"id", acc.id}});
    ASSERT_TRUE(t.is_object()) << "the check did not end";
    EXPECT_EQ(t.value("status", ""), c.status) << t.dump();
    // A successful task has its text in result and a failed one in error, so the case's status
    // picks the member to read.
    EXPECT_EQ(t.value(c.status == "success" ? "result" : "error", ""), c.outcome) << t.dump();
    auto after = app().store().Get(acc.id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->valid, c.status == "success");
    EXPECT_EQ(after->token, token);
    ASSERT_TRUE(app().store().Remove(acc.id));
  }
}

// Two accounts of one login share one browser, which shows one of them at a time. Checking
// the other one must not store the shown account's session under it.
TEST_F(CheckedSession, SharedBrowserShowingTheOtherAccount) {
  if (!canBrowse()) GTEST_SKIP() << "needs a display and Chromium";
  auto start = served_->post("/api/login/start", "");
  ASSERT_EQ(start.status, 200) << start.body;
  std::string login = start.json().value("sessionId", "");
  ASSERT_TRUE(loginReaches(login, "waiting")) << loginStatus(login);
  ASSERT_TRUE(waitUntil([&] { return console_->qrIssued() > 0; }, 30s));
  // Confirmed without a scan first: the login goes on to success without the scanned state being
  // required.
  ASSERT_TRUE(console_->confirm(0));
  ASSERT_TRUE(loginReaches(login, "success")) << loginStatus(login);
  std::string first = served_->get("/api/login/poll?id=" + login).json().value("accountId", "");
  ASSERT_FALSE(first.empty());

  // The browser switched to 岚沃二号: the first account's token has ended with the switch.
  Json t = runTask("/api/account/switch", {{"id", first}, {"nickName", "岚沃二号"}});
  ASSERT_EQ(t.value("status", ""), "success") << t.dump();
  std::string second = t.value("result", "");
  // The newest token is the one the switch produced, so it is the session the shared browser now
  // shows.
  std::string shown = console_->tokens().back();
  ASSERT_EQ(console_->accountOfToken(shown)->nickName, "岚沃二号");
  // The switched-in account gets the same browser.
  ASSERT_EQ(post("/api/account/signbrowser", {{"id", second}}).status, 200);
  // The browser is attached in the background after the reply, hence the wait.
  ASSERT_TRUE(waitUntil([&] { return app().logins().Browser(second) != nullptr; }, 60s));
  // Without this the cases below would prove nothing: the first account must find a browser that
  // shows somebody else.
  ASSERT_EQ(app().logins().Browser(second), app().logins().Browser(first));

  struct Case {
    std::string id;
    std::string status, outcome;  // the task's status and its result or error
    bool tookBrowser;             // the browser's session was taken
  };
  // The first account's own token ended with the switch and the browser shows the other account,
  // so nothing can save its check. The second matches what the browser shows and is refreshed from
  // it.
  std::vector<Case> cases = {
      {first, "failed", "登录态已失效，请重新扫码", false},
      {second, "success", "登录态有效（岚沃二号）", true},
  };
  for (auto& c : cases) {
    // Read again for every case, because it is compared with the store after the check.
    auto before = app().store().Get(c.id);
    ASSERT_TRUE(before);
    SCOPED_TRACE(before->Display());
    t = runTask("/api/account/verify", {{"id", c.id}});
    ASSERT_TRUE(t.is_object()) << "verify did not end";
    EXPECT_EQ(t.value("status", ""), c.status) << t.dump();
    EXPECT_EQ(t.value(c.status == "success" ? "result" : "error", ""), c.outcome) << t.dump();
    auto lines = taskLines(t);
    // Exactly one of the two lines must appear: either the browser's session was taken, or the log
    // says whose it is and that it was left alone.
    EXPECT_EQ(has(lines, "已从浏览器刷新 token 与加密字段"), c.tookBrowser) << t.dump();
    EXPECT_EQ(has(lines, "浏览器当前登录的是「岚沃二号」，不是「岚沃一号」，不取浏览器里的登录态"), !c.tookBrowser)
        << t.dump();
    auto after = app().store().Get(c.id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->valid, c.tookBrowser);
    if (c.tookBrowser) {
      EXPECT_EQ(after->token, shown);
    } else {
      EXPECT_EQ(after->token, before->token) << "the other account's session was stored";
      // The shown token is valid, so storing it here would make the first account look alive while
      // acting as the second.
      EXPECT_NE(after->token, shown);
      ASSERT_TRUE(after->cookies && before->cookies);
      EXPECT_EQ(after->cookies->size(), before->cookies->size());
    }
  }
}

}  // namespace
