// The HTTP handler over real HTTP: state view, settings, logs, the file routes and the
// listener's safety checks.
#include <thread>

#include "app/api.h"
#include "app/embedded.h"
#include "app/handlers.h"
#include "app/version.h"
#include "mp/origin.h"
#include "util.h"

using namespace lanwo;
using namespace lanwo::apptest;

namespace {

// Returns the member names in iteration order. The tests compare the whole list, so a missing,
// extra or moved member fails them alike; an added member has to be entered in the expected lists
// at its exact position.
std::vector<std::string> keysOf(const Json& v) {
  std::vector<std::string> k;
  for (auto it = v.begin(); it != v.end(); ++it) k.push_back(it.key());
  return k;
}

// Walks the embedded table up to the entry with a null name, which ends it. An unknown name gives
// an empty string, and the case table in FrontEndRules takes an empty body as "not compared",
// which is why that test first asserts that the index page is not empty.
std::string embedded(const std::string& name) {
  for (const app::EmbeddedFile* f = app::embeddedFrontend(); f->name; ++f)
    if (name == f->name) return std::string(f->data);
  return "";
}

// Builds an account that carries a session. The cookie value is a marker text that tests look for
// in raw replies, so a leak is found wherever in the body it turns up, under whatever member name.
mp::Account account(const std::string& nick, const std::string& user, const std::string& token) {
  mp::Account a;
  a.nickName = nick;
  a.userName = user;
  a.token = token;
  a.cookies = std::vector<mp::Cookie>{mp::Cookie{"slave_sid", "SECRETCOOKIE", "weixin.qq.com", "/", -1, true, true}};
  return a;
}

}  // namespace

// Pins the view of a fresh store: every member is present and in a fixed order even when there is
// nothing to show, with empty lists as [] and empty maps as {}. The front end can then read
// members without first testing for null.
TEST(StateView, EmptyStoreMembersInOrder) {
  Served s;
  Reply r = s.get("/api/state");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.headers.get("Cache-Control"), "no-store");
  EXPECT_EQ(r.body.back(), '\n');
  // Searched in the raw text as well as in the parsed value, so that the exact spelling of an
  // empty list is checked and not just how a parser reads it.
  EXPECT_NE(r.body.find("\"accounts\":[]"), std::string::npos);
  Json v = r.json();
  EXPECT_EQ(keysOf(v), (std::vector<std::string>{"version", "accounts", "activeId", "settings", "browser", "logs", "tasks",
                                                 "workDir", "dataDir", "mock", "endpoints", "browsers", "alerts",
                                                 "schedule", "checks", "fallbackFinds", "desktopNotify", "batch"}));
  EXPECT_EQ(v["alerts"], Json::array());
  EXPECT_EQ(v["fallbackFinds"], Json::object());
  EXPECT_EQ(v["checks"], Json::object());
  EXPECT_EQ(v["desktopNotify"], false);
  // The fallback "x" tells the two cases apart: a missing "next" would yield "x" and fail, while a
  // present but empty one, meaning no run is planned, passes.
  EXPECT_EQ(v["schedule"].value("next", "x"), "");
  EXPECT_EQ(v["browsers"], (Json{{"open", 0}, {"inUse", 0}, {"limit", 3}}));
  EXPECT_EQ(v["batch"], (Json{{"taskId", ""}, {"stopping", false}}));
  EXPECT_EQ(v["version"], app::kVersion);
  EXPECT_EQ(v["activeId"], "");
  EXPECT_EQ(v["browser"]["status"], "unknown");
  EXPECT_EQ(v["browser"]["message"], "尚未检查");
  EXPECT_EQ(v["logs"], Json::array());
  EXPECT_EQ(v["tasks"], Json::array());
  EXPECT_EQ(v["workDir"], s.dir.path());
  EXPECT_EQ(v["dataDir"], s.dir / "data");
  EXPECT_EQ(v["mock"], false);
  EXPECT_EQ(v["endpoints"], v["settings"]["endpoints"]);
  EXPECT_EQ(v["endpoints"]["base"], mp::consoleOrigin());
  // The whole view is one valid JSON text equal to what the pieces say.
  EXPECT_EQ(toJSON(v) + "\n", r.body);
}

// The two tokens sit on both sides of the shortening rule. The ten-byte one is shown as an
// ellipsis and its last six characters, 0123456789 becoming …456789; the six-byte one has nothing
// to cut and is shown whole, without the ellipsis.
TEST(StateView, AccountViewsHideTheSessionAndMarkTheActiveOne) {
  Served s;
  auto& st = s.app->store();
  auto a = st.Upsert(account("甲号", "gh_a", "0123456789"));  // 10 bytes
  auto b = st.Upsert(account("", "gh_b", "abcdef"));          // 6 bytes
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(st.SetActive(b->id));

  // The raw body is searched before parsing. The full ten-digit token cannot match its own
  // six-digit tail, so a hit here would mean that the token itself was sent.
  Reply r = s.get("/api/state");
  EXPECT_EQ(r.body.find("SECRETCOOKIE"), std::string::npos);
  EXPECT_EQ(r.body.find("0123456789"), std::string::npos);
  Json v = r.json();
  ASSERT_EQ(v["accounts"].size(), 2u);
  EXPECT_EQ(v["activeId"], b->id);
  // Accounts are told apart by id and not by position, so this test does not fix the order in
  // which the view lists them.
  for (const auto& acc : v["accounts"]) {
    EXPECT_EQ(keysOf(acc),
              (std::vector<std::string>{"id", "nickName", "userName", "headImg", "valid", "source", "note", "loginAt",
                                        "lastCheck", "profileDir", "videoDir", "publishLimit", "published", "disabled",
                                        "group", "tokenTail", "active", "sessionAlive"}));
    EXPECT_EQ(acc["sessionAlive"], false);
    if (acc["id"] == a->id) {
      EXPECT_EQ(acc["tokenTail"], "…456789");
      EXPECT_EQ(acc["active"], false);
    } else {
      EXPECT_EQ(acc["tokenTail"], "abcdef");
      EXPECT_EQ(acc["active"], true);
    }
  }
}

// One task finishes and one stays live, so the view is read with both kinds in it. The line the
// first task logs belongs to that task: the application log must still hold just the one entry
// written directly through the App.
TEST(StateView, TasksNewestFirstWithLogsAndAppLog) {
  Served s;
  s.app->log("应用日志 <b>");
  std::string t1 = s.app->tasks().Start("verify", "v1", [](const Ctx&, const Logger& log) -> Result<std::string> {
    log("任务行");
    return std::string("ok");
  });
  // This body returns only when its context ends, which keeps the task running while the state is
  // fetched. The Cancel at the end of the test is what releases it.
  std::string t2 = s.app->tasks().Start("batch", "v2", [](const Ctx& ctx, const Logger&) -> Result<std::string> {
    ctx->wait();
    return Err("停止");
  });
  // The waiting task keeps the runner from becoming idle, so this works as a pause of up to 200 ms
  // in which the first task can finish. Its result is ignored because running into the deadline is
  // the expected outcome.
  s.app->tasks().WaitIdle(Clock::now() + std::chrono::milliseconds(200));
  Json v = s.get("/api/state").json();
  ASSERT_EQ(v["tasks"].size(), 2u);
  EXPECT_EQ(v["tasks"][0]["id"], t2);
  EXPECT_EQ(v["tasks"][1]["id"], t1);
  ASSERT_EQ(v["logs"].size(), 1u);
  EXPECT_EQ(v["logs"][0]["text"], "应用日志 <b>");
  EXPECT_EQ(v["logs"][0]["err"], false);
  s.app->tasks().Cancel(t2);
}

// The exact body is compared, so the error member, its text and the closing newline are all part
// of the contract here.
TEST(StateView, MethodOtherThanGetIs405) {
  Served s;
  Reply r = s.post("/api/state", "{}");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.body, "{\"error\":\"只支持 GET\"}\n");
}

// Covers reading, the refused method and the filling of defaults. The last part posts bodies with
// a single member, so it also shows that a body need not name every setting.
TEST(Settings, GetPostAndMethods) {
  Served s;
  Reply r = s.get("/api/settings");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), mp::settingsJSON(s.app->store().Settings()));

  r = s.call("PUT", "/api/settings", "{}");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.json(), (Json{{"error", "只支持 GET/POST"}}));

  // Missing members count as empty; SetSettings fills the defaults.
  r = s.post("/api/settings", R"({"timeoutSec":0,"loginUrl":"","draftOnly":true})");
  // The posted zero timeout and the empty login address are replaced, not stored: 0 becomes 30 and
  // "" becomes the console root. The reply shows the values after this filling, so a client can
  // take over what was really kept.
  ASSERT_EQ(r.status, 200) << r.body;
  Json v = r.json();
  EXPECT_EQ(v["timeoutSec"], 30);
  EXPECT_EQ(v["loginUrl"], mp::ConsoleRoot());
  EXPECT_EQ(v["draftOnly"], true);
  EXPECT_EQ(v["keepBrowser"], false);
  EXPECT_EQ(v["maxBrowsers"], mp::kDefaultMaxBrowsers);
  EXPECT_EQ(v["endpoints"]["createDraft"], mp::defaultEndpoints()["createDraft"]);
  EXPECT_EQ(s.app->store().Settings().draftOnly, true);
  EXPECT_EQ(s.app->Logs().back().text, "设置已更新");
  // The browser limit: kept as given, the default for none or below one.
  for (auto [sent, kept] : {std::pair{"7", 7}, std::pair{"0", 3}, std::pair{"-2", 3}}) {
    // The number is spliced in unquoted, giving for example {"maxBrowsers":-2}, which comes back
    // as 3. Reply and store are both checked, since a limit corrected only in the reply would
    // still be wrong for the code that reads the store.
    r = s.post("/api/settings", std::string(R"({"maxBrowsers":)") + sent + "}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["maxBrowsers"], kept) << sent;
    EXPECT_EQ(s.app->store().Settings().maxBrowsers, kept) << sent;
  }
}

// The dialog sends the endpoints it shows; the others stay as stored.
TEST(Settings, ASaveKeepsTheEndpointsItDoesNotName) {
  Served s;
  // Both endpoints start with hand-made values that differ from the defaults. Otherwise "kept as
  // stored" and "reset to the default" would give the same result and the checks below could not
  // tell them apart.
  ASSERT_TRUE(s.app->store().UpdateSettings([](mp::Settings& st) {
    st.endpoints["createDraft"] = "/cgi-bin/by-hand?t=1";
    st.endpoints["home"] = "/cgi-bin/home-by-hand";
  }));
  Reply r = s.post("/api/settings", R"({"endpoints":{"home":"","base":"http://127.0.0.1:9"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto ep = s.app->store().Settings().endpoints;
  EXPECT_EQ(ep.at("createDraft"), "/cgi-bin/by-hand?t=1");  // not named: kept
  EXPECT_EQ(ep.at("home"), mp::defaultEndpoints()["home"]);  // named empty: the default
  EXPECT_EQ(ep.at("base"), "http://127.0.0.1:9");
  EXPECT_EQ(r.json()["endpoints"]["createDraft"], "/cgi-bin/by-hand?t=1");
}

// The switch has its own route, and a general save must leave it alone in both directions: posting
// true while it is off does not turn it on, and posting false while it is on does not turn it off.
// An old settings dialog can therefore not undo a change made through the other route.
TEST(Settings, AutoSwitchIsNotChangedThroughSettings) {
  Served s;
  Reply r = s.post("/api/settings", R"({"autoSwitch":true})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["autoSwitch"], false);
  EXPECT_FALSE(s.app->store().Settings().autoSwitch);

  r = s.post("/api/settings/autoswitch", R"({"on":true})");
  EXPECT_EQ(r.body, "{\"autoSwitch\":true}\n");
  EXPECT_TRUE(s.app->store().Settings().autoSwitch);
  EXPECT_EQ(s.app->Logs().back().text, "已开启：发满一个号自动切换下一个");
  // Saving settings again keeps the stored value.
  r = s.post("/api/settings", R"({"autoSwitch":false})");
  EXPECT_EQ(r.json()["autoSwitch"], true);

  // The member name is matched without regard to case: "ON" is read as "on". If it were ignored,
  // the reply could still say false by default, but the log line checked next would have to come
  // from a real change.
  r = s.post("/api/settings/autoswitch", R"({"ON":false})");
  EXPECT_EQ(r.json(), (Json{{"autoSwitch", false}}));
  EXPECT_EQ(s.app->Logs().back().text, "已关闭：始终用当前公众号发布");
}

// Each body is refused with 400 and leaves the settings as they were, whether it is empty, cut
// off, of the wrong JSON kind, of the wrong member type or a number too large for the field. The
// prefix column also selects the rule: with colon and space, a detail must follow; without them,
// the message is that fixed text alone.
TEST(Settings, BadBodiesAre400NeverAFault) {
  Served s;
  struct Case {
    const char* path;
    const char* body;
    const char* prefix;
  };
  Case cases[] = {
      {"/api/settings", "", "参数格式错误: "},
      {"/api/settings", "{", "参数格式错误: "},
      {"/api/settings", "[]", "参数格式错误: "},
      {"/api/settings", "17", "参数格式错误: "},
      {"/api/settings", R"({"timeoutSec":"30"})", "参数格式错误: "},
      {"/api/settings", R"({"timeoutSec":1e40})", "参数格式错误: "},
      {"/api/settings", R"({"endpoints":{"base":3}})", "参数格式错误: "},
      {"/api/settings", R"({"keepBrowser":"yes"})", "参数格式错误: "},
      {"/api/settings/autoswitch", "", "参数格式错误"},
      {"/api/settings/autoswitch", R"({"on":"true"})", "参数格式错误"},
      {"/api/settings/autoswitch", "[true]", "参数格式错误"},
  };
  // Taken before the loop and compared once after it, so a body that is refused but partly applied
  // on the way shows up as a difference.
  auto before = s.app->store().Settings();
  for (const auto& c : cases) {
    Reply r = s.post(c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body;
    std::string msg = r.json().value("error", "");
    // rfind with position 0 is a starts-with test. The short prefix would also accept the longer
    // message with a detail, hence the exact comparison further down for the cases that use it.
    EXPECT_EQ(msg.rfind(c.prefix, 0), 0u) << c.body << " -> " << msg;
    if (std::string(c.prefix) == "参数格式错误: ") {
      EXPECT_GT(msg.size(), std::string(c.prefix).size());
    }
    if (std::string(c.prefix) == "参数格式错误") {
      EXPECT_EQ(msg, "参数格式错误");
    }
  }
  EXPECT_EQ(mp::settingsJSON(s.app->store().Settings()), mp::settingsJSON(before));
  // A deeply nested body is refused too, not recursed into.
  Reply deep = s.post("/api/settings", std::string(100000, '[') + std::string(100000, ']'));
  // The body opens 100000 arrays. A parser that called itself for each level could run out of
  // stack and take the whole process down, so getting any reply at all is half of what is checked.
  EXPECT_EQ(deep.status, 400);
}

// A found browser must be forgotten when the folder it came from changes, but a save that repeats
// the folder or leaves it empty must not throw the result away. The order matters: the status has
// to be Ready first, or a reset to Unknown could not be seen.
TEST(Settings, BrowserPathChangeResetsTheBrowserStatus) {
  Served s;
  // A browser found in the configured folder.
  std::string folder = s.dir / "chromium";
  // The file needs the right name and, through the chmod below, the executable bit to pass as a
  // browser. It is a script stub that this test never starts itself.
  writeFile(folder + "/chrome", "#!/bin/sh\n");
  ::chmod((folder + "/chrome").c_str(), 0755);
  ASSERT_EQ(s.post("/api/settings", R"({"browserPath":")" + folder + R"("})").status, 200);
  auto exe = s.app->EnsureBrowser(Context::background());
  ASSERT_TRUE(exe) << exe.error().message();
  ASSERT_EQ(s.app->browserStatus().state, lbrowser::ProvisionState::Ready);

  // Same folder: left alone.
  ASSERT_EQ(s.post("/api/settings", R"({"browserPath":")" + folder + R"("})").status, 200);
  EXPECT_EQ(s.app->browserStatus().state, lbrowser::ProvisionState::Ready);
  // Empty: left alone.
  ASSERT_EQ(s.post("/api/settings", R"({"browserPath":""})").status, 200);
  EXPECT_EQ(s.app->browserStatus().state, lbrowser::ProvisionState::Ready);
  // Another folder: reset.
  ASSERT_EQ(s.post("/api/settings", R"({"browserPath":"/usr/lib/other"})").status, 200);
  // The path and the progress are cleared together with the state, so nobody can read a stale
  // executable path next to an Unknown status.
  auto b = s.app->browserStatus();
  EXPECT_EQ(b.state, lbrowser::ProvisionState::Unknown);
  EXPECT_EQ(b.message, "浏览器路径已修改，待重新检查");
  EXPECT_EQ(b.exe, "");
  EXPECT_EQ(b.pct, 0);
}

TEST(Logs, ListAndClear) {
  Served s;
  s.app->logf("第 {} 行", 1);
  s.app->log("第 2 行");
  Reply r = s.get("/api/logs");
  ASSERT_EQ(r.status, 200);
  Json v = r.json();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(keysOf(v[0]), (std::vector<std::string>{"at", "text", "err"}));
  EXPECT_EQ(v[0]["text"], "第 1 行");
  EXPECT_EQ(s.call("DELETE", "/api/logs/clear").body, "{\"ok\":true}\n");
  EXPECT_EQ(s.get("/api/logs").body, "[]\n");
}

// The rule the table spells out: a path without a file extension gets the index page, even an
// unknown one under /api/, so routes of the page survive a reload. A name with an extension must
// exist or is a 404, a parent step is a 400 whether written plainly or escaped, and /index.html is
// sent to /.
TEST(StaticFiles, FrontEndRules) {
  Served s;
  struct Case {
    const char* path;
    int status;
    std::string body;  // empty: not compared
    const char* location;
  };
  std::string index = embedded("index.html");
  ASSERT_FALSE(index.empty());
  Case cases[] = {
      {"/", 200, index, nullptr},
      {"/accounts", 200, index, nullptr},
      {"/deep/route/here", 200, index, nullptr},
      {"/api/nosuchroute", 200, index, nullptr},
      {"/app.js", 200, embedded("app.js"), nullptr},
      {"/style.css", 200, embedded("style.css"), nullptr},
      {"/x/../store.json", 400, "bad path", nullptr},
      {"/..%2fstore.json", 400, "bad path", nullptr},
      {"/nosuch.js", 404, "404 page not found\n", nullptr},
      {"/index.html", 301, "", "/"},
  };
  for (const auto& c : cases) {
    Reply r = s.raw(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.path;
    }
    if (c.location) {
      EXPECT_EQ(r.headers.get("Location"), c.location) << c.path;
    }
    // The no-cache header is expected on pages, files, the 404 and the redirect alike, so that a
    // browser asks again after an update. The bad-path reply is left out of this check.
    if (c.status != 400) {
      EXPECT_EQ(r.headers.get("Cache-Control"), "no-cache") << c.path;
    }
  }
  EXPECT_EQ(s.get("/app.js").headers.get("Content-Type").rfind("text/javascript", 0), 0u);
  EXPECT_EQ(s.get("/").headers.get("Content-Type"), "text/html; charset=utf-8");
}

// The folder is set through a free function, not on the App, so it would carry over into later
// tests. All replies are therefore fetched first and the folder is reset before the first check.
// Rewriting app.js between two requests shows that its content is not cached at the first read.
TEST(StaticFiles, WwwFolderIsReadFromDisk) {
  Served s;
  TempDir www;
  writeFile(www / "index.html", "<p>磁盘页</p>");
  writeFile(www / "app.js", "console.log(1)");
  app::setFrontendDir(www.path());
  Reply r = s.get("/whatever");
  Reply js = s.get("/app.js");
  writeFile(www / "app.js", "console.log(2)");
  Reply js2 = s.get("/app.js");
  app::setFrontendDir("");
  EXPECT_EQ(r.body, "<p>磁盘页</p>");
  EXPECT_EQ(js.body, "console.log(1)");
  EXPECT_EQ(js2.body, "console.log(2)");  // edits show on the next load
  EXPECT_FALSE(js.headers.get("Last-Modified").empty());
}

// With a folder on disk a request path is joined to a real directory, and an absolute name or
// doubled slashes could make that join point elsewhere. The table tries such forms plainly and
// escaped, next to odd spellings of a name that is inside and must still be served.
TEST(StaticFiles, WwwFolderServesOnlyNamesInsideIt) {
  Served s;
  TempDir www, elsewhere;
  writeFile(www / "index.html", "<p>磁盘页</p>");
  writeFile(www / "sub/a.js", "console.log('a')");
  writeFile(elsewhere / "host.conf", "SECRET-OUTSIDE");
  // It begins with a slash itself, so "/" + outside asks for a path with two leading slashes and
  // "//" + outside for one with three. The substr(1) in the table drops that slash where the
  // prefix already brings it.
  std::string outside = elsewhere / "host.conf";  // an absolute path
  std::string escaped = http::pathEscape(outside);  // "/" as %2F
  struct Case {
    std::string target;
    int status;
    std::string body;  // empty: not compared
    const char* location;
  };
  const Case cases[] = {
      {"/" + outside, 404, "404 page not found\n", nullptr},
      {"//" + outside, 404, "404 page not found\n", nullptr},
      {"/" + escaped, 404, "404 page not found\n", nullptr},
      {"/.//" + outside.substr(1), 404, "404 page not found\n", nullptr},
      {"/sub/a.js", 200, "console.log('a')", nullptr},
      {"//sub//./a.js", 200, "console.log('a')", nullptr},
      {"/%2Fsub%2Fa.js", 200, "console.log('a')", nullptr},
      // The page's own redirect never names another host.
      {"//evil.example/index.html", 301, "", "/evil.example/"},
      {"//index.html", 301, "", "/"},
  };
  app::setFrontendDir(www.path());
  // Replies are collected while the folder is in force and judged after it has been reset; the
  // index ties each reply back to its case.
  std::vector<Reply> replies;
  for (const auto& c : cases) replies.push_back(s.raw(c.target));
  app::setFrontendDir("");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Reply& r = replies[i];
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body.find("SECRET-OUTSIDE"), std::string::npos) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
    // A Location that starts with two slashes is read by browsers as a host name followed by a
    // path. The expected value therefore has a single leading slash, which keeps the redirect on
    // this server.
    if (c.location) {
      EXPECT_EQ(r.headers.get("Location"), c.location) << c.target;
    }
  }
}

// The data folder can be browsed, except for the store, its temporary forms and the browser
// profiles. Those answer 404 like a name that does not exist, so a reply does not tell whether
// they are there. Dot segments are tried as well, since the rule has to hold for the path after it
// is resolved, not as it was typed.
TEST(DataFiles, ServesTheDataFolderButNeverTheStoreOrProfiles) {
  Served s;
  auto& st = s.app->store();
  ASSERT_TRUE(st.Upsert(account("甲号", "gh_a", "0123456789")));  // writes store.json
  std::string data = s.dir / "data";
  writeFile(data + "/debug/step1.html", "<script>alert(1)</script>");
  writeFile(data + "/note.txt", "0123456789abcdef");
  writeFile(data + "/store.json.tmp", "half");
  writeFile(data + "/store.json.tmp-Ab3xYz", "half");
  writeFile(data + "/profiles/lg1/Default/Cookies", "cookie db");
  writeFile(data + "/a&b.txt", "amp");

  struct Case {
    const char* path;
    int status;
    const char* body;
  };
  Case cases[] = {
      {"/files/note.txt", 200, "0123456789abcdef"},
      {"/files/debug/step1.html", 200, "<script>alert(1)</script>"},
      {"/files/store.json", 404, nullptr},
      {"/files/store.json.tmp", 404, nullptr},
      {"/files/store.json.tmp-Ab3xYz", 404, nullptr},
      {"/files/./store.json", 404, nullptr},
      {"/files/debug/../store.json", 404, nullptr},
      {"/files/profiles/lg1/Default/Cookies", 404, nullptr},
      {"/files/profiles/", 404, nullptr},
      {"/files/profiles", 404, nullptr},
      {"/files/../../etc/passwd", 404, nullptr},
      {"/files/..%2f..%2fetc%2fpasswd", 404, nullptr},
      {"/files/nosuch.txt", 404, nullptr},
  };
  for (const auto& c : cases) {
    Reply r = s.raw(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.path;
    }
    // The text of note.txt may appear only where a 200 is expected. It starts with the same ten
    // digits as the account token, but the search is for all sixteen characters, so it detects the
    // note and not the store.
    EXPECT_EQ(r.body.find("0123456789abcdef") != std::string::npos && c.status != 200, false) << c.path;
    EXPECT_EQ(r.body.find("cookie db"), std::string::npos) << c.path;
  }
  // Snapshots of pages must not run as pages of this origin.
  EXPECT_EQ(s.get("/files/debug/step1.html").headers.get("Content-Security-Policy"), "sandbox");

  Reply list = s.get("/files/");
  ASSERT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("note.txt"), std::string::npos);
  EXPECT_NE(list.body.find("debug/"), std::string::npos);
  EXPECT_NE(list.body.find("a&amp;b.txt"), std::string::npos);
  // Hidden names must be absent from the listing too. Searching for the bare name also covers both
  // temporary files, which begin with it.
  EXPECT_EQ(list.body.find("store.json"), std::string::npos);
  EXPECT_EQ(list.body.find("profiles"), std::string::npos);

  // A folder asked for without its closing slash is redirected to the form that has it. Without
  // that step, relative links in the listing would resolve against the parent folder.
  Reply sub = s.get("/files/debug");
  EXPECT_EQ(sub.status, 301);
  EXPECT_EQ(sub.headers.get("Location"), "/files/debug/");
  EXPECT_NE(s.get("/files/debug/").body.find("step1.html"), std::string::npos);
  EXPECT_EQ(s.get("/files").status, 301);
}

// The file has ten bytes, so valid positions are 0 to 9. "-3" means the last three, 10 - 3 = 7,
// hence 7-9; an end of 100 is cut to 9; a start of 10 is just past the end and gives 416 with the
// size. Several ranges, another unit or a malformed number are ignored, and the whole file is sent
// with 200.
TEST(DataFiles, RangesAndConditionalRequests) {
  Served s;
  writeFile(s.dir / "data/clip.bin", "0123456789");
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* contentRange;
  };
  Case cases[] = {
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes=10-", 416, nullptr, "bytes */10"},
      {"bytes=1-2,4-5", 200, "0123456789", ""},
      {"items=1-2", 200, "0123456789", ""},
      {"bytes=x-2", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    Reply r = s.call("GET", "/files/clip.bin", "", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.range;
    }
    // An empty expected value stands for an absent header: a full reply must not carry
    // Content-Range, or a client would take it for a part.
    EXPECT_EQ(r.headers.get("Content-Range"), c.contentRange) << c.range;
  }
  Reply full = s.get("/files/clip.bin");
  std::string lm = full.headers.get("Last-Modified");
  ASSERT_FALSE(lm.empty());
  EXPECT_EQ(full.headers.get("Accept-Ranges"), "bytes");
  // The server's own date sent back means "unchanged", so 304. The date from 2001 lies before the
  // file was written, so the content is sent again.
  EXPECT_EQ(s.call("GET", "/files/clip.bin", "", {{"If-Modified-Since", lm}}).status, 304);
  EXPECT_EQ(s.call("GET", "/files/clip.bin", "", {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}}).status, 200);
}

// Checking the typed path is not enough once links exist, so the outcome must depend on where a
// link ends up. The set covers links to a file and a folder outside, to the store and the profiles
// by other names, a link to the parent, and links that stay on allowed ground and must keep
// working.
TEST(DataFiles, LinksDoNotLeadOutOfTheDataFolderOrToHiddenNames) {
  Served s;
  ASSERT_TRUE(s.app->store().Upsert(account("甲号", "gh_a", "TOKEN-0123456789")));  // writes store.json
  TempDir elsewhere;
  writeFile(elsewhere / "secret.txt", "SECRET-OUTSIDE");
  writeFile(elsewhere / "dir/inner.txt", "SECRET-OUTSIDE-DIR");
  std::string data = s.dir / "data";
  writeFile(data + "/note.txt", "note");
  writeFile(data + "/profiles/lg1/Default/Cookies", "cookie db");
  writeFile(data + "/debug/keep.txt", "keep");
  namespace fs = std::filesystem;
  fs::create_symlink(elsewhere / "secret.txt", data + "/out.txt");
  fs::create_symlink(elsewhere / "dir", data + "/outdir");
  fs::create_symlink(data + "/store.json", data + "/alias.json");
  // A relative target is resolved from the folder that holds the link: this one names the store
  // beside it, and ".." placed in debug leads back to the data folder. That is why
  // debug/up/store.json is the store again and debug/up/note.txt is an ordinary file.
  fs::create_symlink("store.json", data + "/alias2.txt");
  fs::create_symlink(data + "/profiles", data + "/prof");
  fs::create_symlink("..", data + "/debug/up");
  fs::create_symlink("note.txt", data + "/inside.txt");
  fs::create_symlink("debug", data + "/dbg");

  struct Case {
    const char* path;
    int status;
    const char* body;  // nullptr: not compared
  };
  const Case cases[] = {
      {"/files/out.txt", 404, nullptr},
      {"/files/outdir/inner.txt", 404, nullptr},
      {"/files/outdir/", 404, nullptr},
      {"/files/alias.json", 404, nullptr},
      {"/files/alias2.txt", 404, nullptr},
      {"/files/prof/lg1/Default/Cookies", 404, nullptr},
      {"/files/prof/", 404, nullptr},
      {"/files/debug/up/store.json", 404, nullptr},
      {"/files/debug/up/profiles/lg1/Default/Cookies", 404, nullptr},
      // Links that stay inside and away from the hidden names still work.
      {"/files/inside.txt", 200, "note"},
      {"/files/dbg/keep.txt", 200, "keep"},
      {"/files/debug/up/note.txt", 200, "note"},
  };
  for (const auto& c : cases) {
    Reply r = s.raw(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.path;
    }
    // Every reply is searched for all the markers, whatever its status. "inner.txt" is a file name
    // and not a content, so it would reveal a listing of the outside folder.
    for (const char* secret : {"SECRET-OUTSIDE", "TOKEN-0123456789", "cookie db", "inner.txt"})
      EXPECT_EQ(r.body.find(secret), std::string::npos) << c.path << " shows " << secret;
  }
  // A folder link back to the top lists it without the hidden names.
  Reply list = s.raw("/files/debug/up/");
  ASSERT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("note.txt"), std::string::npos);
  EXPECT_EQ(list.body.find("store.json\""), std::string::npos);
  EXPECT_EQ(list.body.find("profiles/"), std::string::npos);
}

// A NUL ends a C string, so a check on the full name and a later file call could see two different
// names: "store.json" plus NUL is not equal to "store.json", yet it would open that file. The
// request is refused as a whole before any route is chosen, hence the API, page and log targets in
// the list.
TEST(RequestPath, DecodingToNulIsRefusedEverywhere) {
  Served s;
  ASSERT_TRUE(s.app->store().Upsert(account("甲号", "gh_a", "TOKEN-0123456789")));
  writeFile(s.dir / "data/profiles/lg1/Default/Cookies", "cookie db");
  const char* targets[] = {
      "/files/store.json%00",  "/files/store.json%00.txt", "/files/./store.json%00", "/files/profiles%00/",
      "/files/%00",            "/api/state%00",            "/app.js%00",             "/%00",
      "/api/logs/clear%00",
  };
  s.app->log("留下的日志");
  for (const char* t : targets) {
    Reply r = s.raw(t);
    EXPECT_EQ(r.status, 400) << t;
    EXPECT_TRUE(r.json().contains("error")) << t << ": " << r.body;
    EXPECT_EQ(r.body.find("TOKEN-0123456789"), std::string::npos) << t;
    EXPECT_EQ(r.body.find("SECRETCOOKIE"), std::string::npos) << t;
    EXPECT_EQ(r.body.find("lg1"), std::string::npos) << t;
  }
  // The list includes the route that clears the log. The single line written before the loop must
  // still be there, which shows that the refused request was not carried out.
  EXPECT_EQ(s.app->Logs().size(), 1u);
  // The same handler without a socket (the desktop window) refuses it too.
  http::Request req;
  req.method = "GET";
  // The explicit length keeps the NUL: "/files/store.json" has 17 characters and the NUL is the
  // 18th. Built from the pointer alone, the string would stop before it and ask for an ordinary
  // path.
  req.path = std::string("/files/store.json\0", 18);
  http::Response r = app::Handler(*s.app)(req);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.find("TOKEN-0123456789"), std::string::npos);
}

// ---- the TCP listener's checks ----

TEST(LocalGuard, HostAndOriginChecks) {
  Served s;
  std::string port = std::to_string(s.server->port());
  struct Case {
    const char* path;
    std::string host;
    std::string origin;
    int status;
  };
  Case cases[] = {
      {"/api/state", "127.0.0.1:" + port, "", 200},
      {"/api/state", "localhost:" + port, "", 200},
      {"/api/state", "LOCALHOST", "", 200},
      {"/api/state", "[::1]:" + port, "", 200},
      {"/api/state", "evil.example:" + port, "", 403},
      {"/api/state", "127.0.0.1.evil.example", "", 403},
      {"/", "evil.example", "", 403},
      {"/files/", "attacker.test:" + port, "", 403},
      {"/api/state", "127.0.0.1:" + port, "http://127.0.0.1:" + port, 200},
      {"/api/state", "127.0.0.1:" + port, "http://evil.example", 403},
      {"/api/state", "127.0.0.1:" + port, "http://localhost:" + port, 403},
      {"/api/state", "127.0.0.1:" + port, "http://127.0.0.1:1", 403},
      {"/api/state", "127.0.0.1:" + port, "null", 403},
      // Only /api/ looks at the Origin: the page itself may be embedded anywhere.
      {"/", "127.0.0.1:" + port, "http://evil.example", 200},
  };
  for (const auto& c : cases) {
    // An empty origin in the table means that the header is not sent at all, which differs from
    // the literal "null" that browsers send for opaque origins and that is refused.
    Reply r = s.call("GET", c.path, "", c.origin.empty() ? std::vector<std::pair<std::string, std::string>>{{"Host", c.host}}
                                                          : std::vector<std::pair<std::string, std::string>>{{"Host", c.host}, {"Origin", c.origin}});
    EXPECT_EQ(r.status, c.status) << c.path << " Host=" << c.host << " Origin=" << c.origin;
    if (c.status == 403) {
      EXPECT_TRUE(r.json().contains("error"));
    }
  }
  // A refused request changes nothing.
  s.call("POST", "/api/settings/autoswitch", R"({"on":true})", {{"Origin", "http://evil.example"}});
  // The stored value is read directly, because a handler that acted first and was refused
  // afterwards would also show the caller a 403.
  EXPECT_FALSE(s.app->store().Settings().autoSwitch);
}

TEST(LocalGuard, RequestsFromOtherSitesCannotChangeState) {
  Served s;
  auto acc = s.app->store().Upsert(account("甲号", "gh_a", "0123456789"));
  ASSERT_TRUE(acc);
  auto settings = s.app->store().Settings();
  settings.downloadUrl = "http://127.0.0.1:1/none.7z";  // a preparation let through ends at once
  ASSERT_TRUE(s.app->store().SetSettings(settings));
  // Returns -1 when the account is gone, so that a lost account cannot pass for a count of zero.
  auto published = [&] {
    for (const auto& a : s.app->store().Accounts())
      if (a.id == acc->id) return a.published;
    return int64_t{-1};
  };
  struct Case {
    const char* method;
    const char* path;
    const char* site;  // nullptr: no Sec-Fetch-Site header
    int status;
  };
  // Endpoints that act on any method: what tells a page elsewhere from the user's own page is
  // the site the browser names, not the method.
  const Case refused[] = {
      {"GET", "/api/account/resetpublished", "cross-site", 403},
      {"POST", "/api/account/resetpublished", "same-site", 403},
      {"GET", "/api/logs/clear", "cross-site", 403},
      {"GET", "/api/logs/clear", "Same-Site", 403},
      {"GET", "/api/browser/prepare", "cross-site", 403},
      {"POST", "/api/browser/prepare", " same-site ", 403},
      {"POST", "/api/settings/autoswitch", "cross-site", 403},
      {"GET", "/api/state", "cross-site", 403},
  };
  for (const auto& c : refused) {
    // Each round raises the count and adds a log line first. Without that, a reset or a clear that
    // wrongly got through would find nothing to change and the comparison with the earlier values
    // would pass.
    ASSERT_TRUE(s.app->store().IncPublished(acc->id));
    s.app->log("一行");
    int64_t before = published();
    size_t logs = s.app->Logs().size();
    std::string body = std::string(c.method) == "POST" ? R"({"on":true})" : "";
    Reply r = s.call(c.method, c.path, body, {{"Sec-Fetch-Site", c.site}});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.site;
    EXPECT_EQ(r.json().value("error", ""), "拒绝访问：不允许其他网页调用本机接口") << c.path;
    EXPECT_EQ(published(), before) << c.path;
    EXPECT_EQ(s.app->Logs().size(), logs) << c.path;
    EXPECT_EQ(s.app->browserStatus().state, lbrowser::ProvisionState::Unknown) << c.path;
    EXPECT_FALSE(s.app->store().Settings().autoSwitch) << c.path;
  }
  // The page itself may be loaded from anywhere; the user's own page, a typed address and
  // clients that send no such header reach the API, with the methods each endpoint takes.
  const Case allowed[] = {
      {"GET", "/", "cross-site", 200},
      {"GET", "/api/state", "same-origin", 200},
      {"GET", "/api/state", "none", 200},
      {"GET", "/api/state", nullptr, 200},
      {"POST", "/api/state", "same-origin", 405},
      {"GET", "/api/logs/clear", nullptr, 200},
      {"DELETE", "/api/logs/clear", "same-origin", 200},
      {"GET", "/api/account/resetpublished", nullptr, 200},
      {"PUT", "/api/account/resetpublished", "same-origin", 200},
  };
  for (const auto& c : allowed) {
    std::vector<std::pair<std::string, std::string>> headers;
    // A null site leaves the header out, as clients other than browsers do. Such requests are let
    // in, so the guard relies on browsers to state the site.
    if (c.site) headers.emplace_back("Sec-Fetch-Site", c.site);
    Reply r = s.call(c.method, c.path, "", headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << (c.site ? c.site : "-");
  }
  // The eight refused rounds each raised the count and left it standing; the two permitted resets
  // bring it to 0. This proves that the route does act, so the refusals above were not just a
  // route without effect.
  EXPECT_EQ(published(), 0);
}

// Opens n connections to port that send nothing.
static std::vector<int> idleConnections(int port, int n) {
  // The caller owns the returned descriptors and has to close them. The loop stops at the first
  // failure and returns what it has, so a short list is the sign of trouble.
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{2, 0};  // a full backlog would make connect wait
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      break;
    }
    fds.push_back(fd);
  }
  return fds;
}

TEST(LocalGuard, IdleConnectionsDoNotLockThePageOut) {
  Served s;
  // More than the library would ever hold at once without limits of its own.
  std::vector<int> idle = idleConnections(s.server->port(), 1100);
  // An expectation and not an assertion, so that a shortfall, for example at the process's
  // descriptor limit, still lets the test run on to the loop that closes the connections.
  EXPECT_EQ(idle.size(), 1100u);
  auto fetch = [&](const std::string& path) {
    http::ClientRequest req;
    req.url = s.url(path);
    req.timeout = std::chrono::seconds(20);
    return http::fetch(Context::background(), req);
  };
  // Both requests run while all the idle connections are open, each under its own 20 second limit,
  // so a blocked listener shows up as an error and not as a hang. The connections are closed
  // before the assertions, which could otherwise leave the test with them still open.
  auto page = fetch("/");
  auto state = fetch("/api/state");
  for (int fd : idle) ::close(fd);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->status, 200);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->status, 200);
}

TEST(LocalGuard, AnExplicitListenHostIsAccepted) {
  // The wrapped handler answers 200 to everything, so any 403 comes from the guard itself. Only
  // the extra host passed here is admitted, whatever the port; a neighbouring address is refused,
  // and so is an empty Host, which is not taken as local.
  auto h = app::guardLocal([](const http::Request&) { return http::Response::text(200, "ok"); }, "192.168.7.9");
  http::Request req;
  req.path = "/api/state";
  req.headers.set("Host", "192.168.7.9:8899");
  EXPECT_EQ(h(req).status, 200);
  req.headers.set("Host", "192.168.7.10:8899");
  EXPECT_EQ(h(req).status, 403);
  req.headers.set("Host", "");
  EXPECT_EQ(h(req).status, 403);
}

// The request has no Host header, which the guard would refuse with 403. The bare handler answers
// it, so the host rule belongs to the wrapper and whoever puts the handler on a socket has to add
// it. The folder is declared before the App and so outlives it.
TEST(LocalGuard, BareHandlerServesTheWebViewWithoutHostChecks) {
  TempDir dir;
  auto a = app::App::create(dir.path(), dir / "data", false);
  ASSERT_TRUE(a);
  auto h = app::Handler(**a);
  http::Request req;
  req.method = "GET";
  req.path = "/api/state";
  EXPECT_EQ(h(req).status, 200);
}

TEST(LocalGuard, OversizedBodyIs413) {
  Served s;
  // 64 << 20 is 67108864, so this body of 67108865 spaces is a single byte over 64 MiB. It has to
  // be turned away for its size, with 413, and not read through and reported as bad JSON with 400.
  Reply r = s.post("/api/settings", std::string((64u << 20) + 1, ' '));
  EXPECT_EQ(r.status, 413);
  EXPECT_TRUE(r.json().contains("error"));
  EXPECT_EQ(s.post("/api/settings/autoswitch", R"({"on":false})").status, 200);  // still serving
}

// A missing host means loopback, so ":8899" is not opened to the network. The colon and a port are
// both required. Port 0 is accepted, which lets the system choose a free one, while 70000 exceeds
// the highest port, 65535.
TEST(ListenAddr, Parsing) {
  struct Case {
    const char* addr;
    bool ok;
    const char* host;
    int port;
  };
  Case cases[] = {
      {":8899", true, "127.0.0.1", 8899}, {"127.0.0.1:0", true, "127.0.0.1", 0}, {"localhost:80", true, "localhost", 80},
      {"8899", false, "", 0},             {":x", false, "", 0},                   {":70000", false, "", 0},
      {":", false, "", 0},
  };
  for (const auto& c : cases) {
    auto r = app::parseListenAddr(c.addr);
    EXPECT_EQ(bool(r), c.ok) << c.addr;
    // The result is tested again before it is read: an address refused by mistake is then reported
    // by the line above, without touching a value that is not there.
    if (r && c.ok) {
      EXPECT_EQ(r->first, c.host);
      EXPECT_EQ(r->second, c.port);
    }
  }
}

// Names match in any letter case and unknown members are skipped. The text null counts as an
// object without members, so it succeeds and leaves the target untouched, whereas an empty body is
// an error. An array or a member of the wrong type fails.
TEST(Api, DecodeJSONRules) {
  struct Case {
    const char* body;
    bool ok;
    std::string id;
  };
  Case cases[] = {
      {R"({"id":"a"})", true, "a"},  {R"({"Id":"b"})", true, "b"}, {R"({"other":1})", true, ""},
      {"null", true, ""},            {"", false, ""},             {"{", false, ""},
      {R"({"id":1})", false, ""},    {"[]", false, ""},
  };
  for (const auto& c : cases) {
    http::Request req;
    req.body = c.body;
    std::string id;
    auto st = app::decodeJSON(req, [&](ObjectReader& r) { r.field("id", id); });
    EXPECT_EQ(bool(st), c.ok) << c.body;
    // The target is compared only after success; what it holds after a failed decode is not
    // promised here, so callers should not use it.
    if (c.ok) {
      EXPECT_EQ(id, c.id) << c.body;
    }
  }
  auto r = app::writeJSON(201, Json{{"t", "<a&b>"}});
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "{\"t\":\"\\u003ca\\u0026b\\u003e\"}\n");
}
