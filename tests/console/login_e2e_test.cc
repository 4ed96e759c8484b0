// Logins and account browsers end to end: an App served on 127.0.0.1 (and the program run as
// a child in development-server mode) against the substitute console, with real Chromium
// under a display. What is checked here is what only the whole shows: no browser of ours
// outlives the program, a login window closed by the user ends the login, a deleted profile
// folder is reported, one profile never gets a second browser, the endpoints answer every
// method alike, and no session secret reaches a log line or an error text.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "app/util.h"
#include "console/login.h"
#include "console/substitute.h"
#include "mp/origin.h"
#include "platform/process.h"
#include "support/browser_env.h"
#include "support/console_app.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

Ctx bg() { return Context::background(); }

bool canBrowse() { return std::getenv("DISPLAY") && access(chromiumPath().c_str(), X_OK) == 0; }

// A process whose command line names a profile below a folder.
struct BrowserProc {
  int pid = 0;
  int pgid = 0;
  bool main = false;  // the browser process itself (not a renderer or helper)
  std::string cmdline;
};

// Every process of the machine whose command line holds "--user-data-dir=" + a path below
// root (Chromium's main process and those of its helpers that carry the switch).
std::vector<BrowserProc> browsersBelow(const std::string& root) {
  std::vector<BrowserProc> out;
  const std::string needle = "--user-data-dir=" + root;
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc", ec)) {
    int pid = atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::string cmd = readFile(e.path().string() + "/cmdline");
    if (cmd.empty()) continue;  // gone, or a zombie
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    if (cmd.find(needle) == std::string::npos) continue;
    BrowserProc p;
    p.pid = pid;
    p.pgid = ::getpgid(pid);
    p.main = cmd.find("--type=") == std::string::npos;
    p.cmdline = cmd;
    out.push_back(p);
  }
  return out;
}

// Main browser processes started on exactly this profile.
int browsersOn(const std::string& profile) {
  int n = 0;
  for (auto& p : browsersBelow(profile))
    if (p.main && p.cmdline.find("--user-data-dir=" + profile + " ") != std::string::npos) n++;
  return n;
}

std::string describe(const std::vector<BrowserProc>& ps) {
  std::string s;
  for (auto& p : ps) s += std::to_string(p.pid) + ": " + p.cmdline.substr(0, 160) + "\n";
  return s;
}

// Once nothing below root runs and every recorded process group has ended (bounded).
::testing::AssertionResult noBrowserLeft(const std::string& root, const std::set<int>& groups) {
  bool gone = waitUntil([&] { return browsersBelow(root).empty(); }, 30s);
  if (!gone) return ::testing::AssertionFailure() << "still running:\n" << describe(browsersBelow(root));
  for (int g : groups)
    if (!groupEnded(g)) return ::testing::AssertionFailure() << "process group " << g << " still has members";
  return ::testing::AssertionSuccess();
}

class LoginE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!canBrowse()) GTEST_SKIP() << "needs a display and Chromium";
    world_ = std::make_unique<ConsoleApp>();
    console_ = world_->console;
    served_ = world_->served.get();
  }
  void TearDown() override { world_.reset(); }

  app::App& app() { return *served_->app; }
  std::string dataDir() { return app().dataDir; }
  std::string profilesDir() { return (fs::path(dataDir()) / "profiles").string(); }

  Json poll(const std::string& id) { return served_->get("/api/login/poll?id=" + id).json(); }
  std::string loginStatus(const std::string& id) {
    Json j = poll(id);
    return j.is_object() ? j.value("status", "?") : "?";
  }
  bool loginReaches(const std::string& id, const std::string& want) {
    return waitUntil([&] { return loginStatus(id) == want; }, 30s);
  }
  // Starts a login through the API (with the given method) and waits for its QR code.
  std::string startLogin(const std::string& method = "POST") {
    int issued = console_->qrIssued();
    auto r = served_->call(method, "/api/login/start");
    EXPECT_EQ(r.status, 200) << r.body;
    std::string id = r.json().value("sessionId", "");
    EXPECT_FALSE(id.empty()) << r.body;
    EXPECT_TRUE(loginReaches(id, "waiting")) << poll(id).dump();
    EXPECT_TRUE(waitUntil([&] { return console_->qrIssued() > issued; }, 30s));
    return id;
  }
  // A whole QR login of the login's account at index; the stored account's id.
  std::string logIn(size_t account) {
    std::string id = startLogin();
    EXPECT_TRUE(console_->scan());
    EXPECT_TRUE(loginReaches(id, "scanned")) << poll(id).dump();
    EXPECT_TRUE(console_->confirm(account));
    EXPECT_TRUE(loginReaches(id, "success")) << poll(id).dump();
    lastLogin_ = id;
    return poll(id).value("accountId", "");
  }

  Json taskEnd(const std::string& id) {
    return served_->taskEnd(id, 120s);
  }
  Json runTask(const std::string& path, const Json& body) { return served_->runTask(path, body, 120s); }
  Json switchTo(const std::string& from, const std::string& nick) {
    return runTask("/api/account/switch", {{"id", from}, {"userName", ""}, {"nickName", nick}});
  }

  // Every text the program wrote for people: the application log, every task's title, log,
  // result and error, and every login's message.
  std::vector<std::string> shownTexts(const std::vector<std::string>& logins) {
    std::vector<std::string> out;
    for (auto& l : app().Logs()) out.push_back(l.text);
    for (auto& t : app().tasks().RecentJSON()) {
      auto summary = parseJSON(*t);
      if (!summary) continue;
      Json full = served_->get("/api/task?id=" + summary->value("id", "")).json();
      for (const char* k : {"title", "result", "error"})
        if (full.contains(k) && full[k].is_string()) out.push_back(full[k].get<std::string>());
      if (full.contains("logs"))
        for (auto& l : full["logs"]) out.push_back(l.value("text", ""));
    }
    for (auto& id : logins) out.push_back(poll(id).value("message", ""));
    return out;
  }
  // No session token the console handed out and no session cookie value of a stored account
  // appears in any of those texts.
  void expectNoSecrets(const std::vector<std::string>& logins) {
    std::set<std::string> secrets;
    for (auto& t : console_->tokens()) secrets.insert(t);
    for (auto& a : app().store().Accounts()) {
      if (!a.token.empty()) secrets.insert(a.token);
      if (a.cookies)
        for (auto& c : *a.cookies)
          if (c.name == "slave_sid" && !c.value.empty()) secrets.insert(c.value);
    }
    ASSERT_GE(secrets.size(), 3u) << "the flow made no sessions to look for";
    auto texts = shownTexts(logins);
    ASSERT_FALSE(texts.empty());
    for (auto& text : texts) {
      EXPECT_EQ(text.find("slave_sid"), std::string::npos) << text;
      for (auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << "«" << s << "» in: " << text;
    }
  }

  std::unique_ptr<ConsoleApp> world_;
  std::shared_ptr<SubstituteConsole> console_;
  apptest::Served* served_ = nullptr;
  std::string lastLogin_;
};

// Shutdown ends every browser: a finished login's (shared by the switched-in account), an
// unfinished login's and one opened for an account's own profile.
TEST_F(LoginE2E, ShutdownLeavesNoBrowser) {
  std::string first = logIn(0);
  ASSERT_FALSE(first.empty());
  Json t = switchTo(first, "岚沃二号");
  ASSERT_EQ(t.value("status", ""), "success") << t.dump();
  std::string second = t.value("result", "");
  // A second login, left waiting for its scan; started by GET, which the endpoint takes too.
  std::string waiting = startLogin("GET");
  // An account with a profile of its own, its browser opened in the background.
  std::string own = (fs::path(profilesDir()) / "own").string();
  fs::create_directories(own);
  mp::Account o;
  o.nickName = "独立号";
  o.profileDir = own;
  auto stored = app().store().Upsert(o);
  ASSERT_TRUE(stored) << stored.error().message();
  ASSERT_EQ(served_->post("/api/account/signbrowser", Json({{"id", stored->id}}).dump()).status, 200);
  ASSERT_TRUE(waitUntil([&] { return app().logins().SessionAlive(stored->id); }, 60s));

  auto procs = browsersBelow(profilesDir());
  std::set<int> groups;
  for (auto& p : procs)
    if (p.main) groups.insert(p.pgid);
  ASSERT_EQ(groups.size(), 3u) << describe(procs);
  // The switched-in account's browser is the login's: asking for it starts nothing.
  ASSERT_EQ(served_->post("/api/account/signbrowser", Json({{"id", second}}).dump()).status, 200);
  ASSERT_TRUE(waitUntil([&] { return app().logins().SessionAlive(second); }, 60s));
  ASSERT_EQ(app().logins().Browser(second), app().logins().Browser(first));
  for (auto& p : browsersBelow(profilesDir())) {
    if (!p.main) continue;
    EXPECT_TRUE(groups.count(p.pgid)) << "a browser started for it: " << p.cmdline;
  }

  app().Shutdown();
  EXPECT_TRUE(noBrowserLeft(profilesDir(), groups));
  EXPECT_FALSE(app().logins().SessionAlive(first));
  EXPECT_FALSE(poll(waiting).value("browserAlive", true));
}

// Shutdown while browser starts are under way: an account's browser opened in the background
// and a QR-code login, both held in the browser's start (a start script that waits for a
// release file before it becomes Chromium) until Shutdown has returned. Both starts end with
// "程序正在退出" and no browser of ours remains.
TEST_F(LoginE2E, ShutdownDuringBrowserStartsLeavesNoBrowser) {
  TempDir gate;
  const std::string script = gate / "chromium";
  writeFile(script, "#!/bin/sh\n: > '" + (gate / "started.") + "'$$\nwhile [ ! -e '" + (gate / "release") +
                        "' ]; do sleep 0.02; done\nexec '" + chromiumPath() + "' \"$@\"\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  mp::Settings s = app().store().Settings();
  s.browserPath = gate.path();
  ASSERT_TRUE(app().store().SetSettings(s));
  auto started = [&] {
    int n = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(gate.path(), ec))
      if (e.path().filename().string().starts_with("started.")) n++;
    return n;
  };

  std::string own = (fs::path(profilesDir()) / "own").string();
  fs::create_directories(own);
  mp::Account o;
  o.nickName = "独立号";
  o.profileDir = own;
  auto stored = app().store().Upsert(o);
  ASSERT_TRUE(stored) << stored.error().message();
  ASSERT_EQ(served_->post("/api/account/signbrowser", Json({{"id", stored->id}}).dump()).status, 200);
  std::string login;
  std::thread starter([&] { login = served_->post("/api/login/start", "").json().value("sessionId", ""); });
  bool held = waitUntil([&] { return started() == 2; }, 60s);
  EXPECT_TRUE(held) << started() << " starts held";
  app().Shutdown();
  writeFile(gate / "release", "");
  starter.join();
  ASSERT_TRUE(held);

  ASSERT_FALSE(login.empty());
  EXPECT_TRUE(waitUntil([&] { return loginStatus(login) == "failed"; }, 30s)) << poll(login).dump();
  EXPECT_EQ(poll(login).value("message", ""), "启动浏览器失败: 程序正在退出");
  auto logged = [&](const std::string& line) {
    for (auto& l : app().Logs())
      if (l.text == line) return true;
    return false;
  };
  EXPECT_TRUE(waitUntil([&] { return logged("打开签名浏览器失败: 程序正在退出"); }, 60s));
  EXPECT_TRUE(noBrowserLeft(profilesDir(), {}));
  EXPECT_FALSE(app().logins().Browser(stored->id));
}

// The program run in development-server mode and ended with SIGTERM leaves no browser.
TEST_F(LoginE2E, DevServerEndedBySigtermLeavesNoBrowser) {
  auto site = SubstituteServer::start(console_);
  ASSERT_TRUE(site);
  TempDir dir;
  const std::string data = dir / "data";
  auto out = platform::makePipe();
  ASSERT_TRUE(out);
  platform::SpawnOptions so;
  so.argv = {std::string(LANWO_BINARY_DIR) + "/lanwo", "-data", data, "-devserver", ":0"};
  so.extraEnv = {"LANWO_CONSOLE_ORIGIN=" + site->origin(),
                 "zaduvovevezu=" + fs::path(chromiumPath()).parent_path().string()};
  so.stdoutFd = out->second.get();
  so.stderrFd = out->second.get();
  auto proc = platform::Process::spawn(so);
  ASSERT_TRUE(proc) << proc.error().message();
  out->second.reset();
  // Whatever happens below, the program does not outlive the test.
  struct Reaper {
    platform::Process& p;
    ~Reaper() {
      if (p.running()) p.terminate(5s);
    }
  } reaper{*proc};

  std::string line;
  auto until = Clock::now() + 60s;
  while (line.find("/\n") == std::string::npos && Clock::now() < until) {
    pollfd p{out->first.get(), POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(out->first.get(), buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  const std::string prefix = "开发服务器已启动: ";
  auto at = line.find(prefix);
  ASSERT_NE(at, std::string::npos) << line;
  const std::string base = line.substr(at + prefix.size(), line.find('\n', at) - at - prefix.size() - 1);  // without the "/"
  auto call = [&](const std::string& method, const std::string& path) {
    http::ClientRequest req;
    req.method = method;
    req.url = base + path;
    req.timeout = 60s;
    auto r = http::fetch(bg(), req);
    EXPECT_TRUE(r) << r.error().message();
    return r ? parseJSON(r->body).value_or(Json()) : Json();
  };
  auto status = [&](const std::string& id) { return call("GET", "/api/login/poll?id=" + id).value("status", "?"); };

  // A login that succeeds (its browser kept as the account's) and one left waiting.
  std::string done = call("POST", "/api/login/start").value("sessionId", "");
  ASSERT_FALSE(done.empty());
  ASSERT_TRUE(waitUntil([&] { return status(done) == "waiting" && console_->qrIssued() > 0; }, 60s)) << status(done);
  ASSERT_TRUE(console_->scan());
  ASSERT_TRUE(console_->confirm(0));
  ASSERT_TRUE(waitUntil([&] { return status(done) == "success"; }, 60s)) << status(done);
  std::string open = call("POST", "/api/login/start").value("sessionId", "");
  ASSERT_TRUE(waitUntil([&] { return status(open) == "waiting"; }, 60s)) << status(open);

  const std::string profiles = data + "/profiles";
  auto procs = browsersBelow(profiles);
  std::set<int> groups;
  for (auto& p : procs)
    if (p.main) groups.insert(p.pgid);
  ASSERT_EQ(groups.size(), 2u) << describe(procs);

  ASSERT_EQ(::kill(proc->pid(), SIGTERM), 0);
  ASSERT_TRUE(waitUntil([&] { return proc->tryWait(); }, 60s)) << "the program did not end on SIGTERM";
  EXPECT_EQ(proc->exitCode(), 0);
  EXPECT_TRUE(noBrowserLeft(profiles, groups));
  // It ended in order: the store was saved with the account the login stored.
  EXPECT_NE(readFile(data + "/store.json").find("岚沃一号"), std::string::npos);
  // What it printed holds no session token.
  for (auto end = Clock::now() + 10s; Clock::now() < end;) {
    pollfd p{out->first.get(), POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out->first.get(), buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ASSERT_FALSE(console_->tokens().empty());
  for (auto& t : console_->tokens()) EXPECT_EQ(line.find(t), std::string::npos) << line;
  EXPECT_EQ(line.find("slave_sid"), std::string::npos) << line;
}

// The user closes the login browser's only window (its page target, closed by the browser
// itself): the login ends within a few ticks, and its browser process is gone.
TEST_F(LoginE2E, LoginEndsWhenItsWindowIsClosed) {
  struct Case {
    std::string name;
    bool scanFirst;
  };
  for (const Case& c : std::vector<Case>{{"closed while waiting", false}, {"closed after the scan", true}}) {
    SCOPED_TRACE(c.name);
    std::string id = startLogin();
    if (c.scanFirst) {
      ASSERT_TRUE(console_->scan());
      ASSERT_TRUE(loginReaches(id, "scanned")) << poll(id).dump();
    }
    auto b = app().logins().LoginBrowser(id);
    ASSERT_TRUE(b);
    std::string profile = (fs::path(profilesDir()) / id).string();
    ASSERT_EQ(browsersOn(profile), 1);
    int pgid = b->pid();
    auto pages = b->pageTargetIDs();
    ASSERT_EQ(pages.size(), 1u) << "the login browser should have one window with one tab";
    auto closed = b->browserCall(bg(), "Target.closeTarget", Json{{"targetId", *pages.begin()}}, 10s);
    ASSERT_TRUE(closed) << closed.error().message();

    ASSERT_TRUE(waitUntil([&] { return loginStatus(id) == "failed"; }, 30s)) << poll(id).dump();
    Json st = poll(id);
    EXPECT_EQ(st.value("message", ""), "浏览器窗口已关闭，登录中止");
    EXPECT_FALSE(st.value("browserAlive", true));
    EXPECT_TRUE(noBrowserLeft(profile, {pgid}));
    EXPECT_EQ(st.value("accountId", "x"), "");
    EXPECT_TRUE(app().store().Accounts().empty());
  }
}

// A profile folder deleted while no browser runs on it: every way to the account's browser
// reports it, nothing is started on the path (Chromium would make the folder anew), the store
// stays as it was.
TEST_F(LoginE2E, DeletedProfileFolderIsReported) {
  std::string first = logIn(0);
  ASSERT_FALSE(first.empty());
  Json t = switchTo(first, "岚沃二号");
  ASSERT_EQ(t.value("status", ""), "success") << t.dump();
  std::string second = t.value("result", "");
  auto a = app().store().Get(first);
  ASSERT_TRUE(a);
  const std::string profile = a->profileDir;
  ASSERT_EQ(app().store().Get(second)->profileDir, profile);

  app().logins().CloseAll();
  ASSERT_TRUE(noBrowserLeft(profile, {}));
  fs::remove_all(profile);
  const std::string want = "浏览器数据目录不存在: " + profile;
  auto before = app().store().Accounts();

  struct Case {
    std::string what;
    std::function<std::string()> run;  // the failure text
  };
  auto task = [&](const std::string& path, const Json& body) {
    Json t = runTask(path, body);
    EXPECT_EQ(t.value("status", ""), "failed") << t.dump();
    return t.value("error", "");
  };
  std::vector<Case> cases = {
      {"switch from the logged-in account",
       [&] { return task("/api/account/switch", {{"id", first}, {"nickName", "岚沃二号"}}); }},
      {"switch from the switched-in account",
       [&] { return task("/api/account/switch", {{"id", second}, {"nickName", "岚沃一号"}}); }},
      {"switchable list", [&] {
         Json t = taskEnd(served_->get("/api/account/switchable?id=" + second).json().value("taskId", ""));
         EXPECT_EQ(t.value("status", ""), "failed") << t.dump();
         return t.value("error", "");
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(), "打开浏览器失败: " + want);
  }
  for (const std::string& id : {first, second}) {
    SCOPED_TRACE(id);
    auto acc = app().store().Get(id);
    ASSERT_TRUE(acc);
    auto r = app().logins().EnsureBrowser(bg(), *acc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), want);
    EXPECT_FALSE(app().logins().Browser(id));
  }
  ASSERT_EQ(served_->post("/api/account/signbrowser", Json({{"id", second}}).dump()).status, 200);
  EXPECT_TRUE(waitUntil([&] {
    for (auto& l : app().Logs())
      if (l.text == "打开签名浏览器失败: " + want) return true;
    return false;
  }, 30s));
  EXPECT_EQ(browsersOn(profile), 0);
  EXPECT_FALSE(fs::exists(profile));
  auto after = app().store().Accounts();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); i++) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].token, before[i].token);
  }
  expectNoSecrets({lastLogin_});
}

// The login's browser is the one browser of its profile: switching away from and back to
// the accounts of that login, through either account, drives it; no second Chromium is
// started on the profile. The texts shown on the way hold no session secret.
TEST_F(LoginE2E, SwitchingBackAndForthUsesTheLoginsBrowser) {
  std::string first = logIn(0);
  ASSERT_FALSE(first.empty());
  auto loginBrowser = app().logins().Browser(first);
  ASSERT_TRUE(loginBrowser);
  const std::string profile = app().store().Get(first)->profileDir;
  ASSERT_EQ(browsersOn(profile), 1);

  struct Step {
    std::string from;  // "first" or "second"
    std::string to;    // the nick name
  };
  std::string second;
  for (const Step& s : std::vector<Step>{{"first", "岚沃二号"},
                                         {"second", "岚沃一号"},
                                         {"first", "岚沃二号"},
                                         {"second", "岚沃一号"}}) {
    SCOPED_TRACE(s.from + " → " + s.to);
    std::string from = s.from == "first" ? first : second;
    ASSERT_FALSE(from.empty());
    std::string tokenBefore = console_->tokens().back();
    Json t = switchTo(from, s.to);
    ASSERT_TRUE(t.is_object()) << "switch did not end";
    ASSERT_EQ(t.value("status", ""), "success") << t.dump();
    std::string stored = t.value("result", "");
    if (s.to == "岚沃二号") {
      if (second.empty()) second = stored;
      EXPECT_EQ(stored, second);
    } else {
      EXPECT_EQ(stored, first);
    }
    EXPECT_FALSE(console_->accountOfToken(tokenBefore)) << "the page did not really switch";
    EXPECT_EQ(app().store().Get(stored)->token, console_->tokens().back());
    EXPECT_EQ(app().store().ActiveID(), stored);
    EXPECT_EQ(browsersOn(profile), 1);
    EXPECT_EQ(app().logins().Browser(from), loginBrowser);
  }
  EXPECT_EQ(app().logins().Browser(second), loginBrowser);
  EXPECT_TRUE(loginBrowser->Alive());

  // A check reads the session from the browser and sends it.
  Json v = runTask("/api/account/verify", {{"id", first}});
  EXPECT_EQ(v.value("status", ""), "success") << v.dump();
  expectNoSecrets({lastLogin_});

  // Removing the switched-in account keeps the browser for the first one.
  ASSERT_EQ(served_->post("/api/account/remove", Json({{"id", second}}).dump()).status, 200);
  EXPECT_TRUE(app().logins().SessionAlive(first));
  EXPECT_EQ(browsersOn(profile), 1);
}

// Two accounts of one profile whose browsers are asked for at the same moment get one
// browser between them.
TEST_F(LoginE2E, StartsOnOneProfileWaitForEachOther) {
  std::string first = logIn(0);
  Json t = switchTo(first, "岚沃二号");
  ASSERT_EQ(t.value("status", ""), "success") << t.dump();
  std::string second = t.value("result", "");
  app().logins().CloseAll();
  const std::string profile = app().store().Get(first)->profileDir;
  ASSERT_TRUE(noBrowserLeft(profile, {}));

  auto a = *app().store().Get(first);
  auto b = *app().store().Get(second);
  Result<std::shared_ptr<cdp::Browser>> ra = Err("not run"), rb = Err("not run");
  std::thread ta([&] { ra = app().logins().EnsureBrowser(bg(), a); });
  std::thread tb([&] { rb = app().logins().EnsureBrowser(bg(), b); });
  ta.join();
  tb.join();
  ASSERT_TRUE(ra) << ra.error().message();
  ASSERT_TRUE(rb) << rb.error().message();
  EXPECT_EQ(*ra, *rb);
  EXPECT_EQ(browsersOn(profile), 1);
  EXPECT_TRUE((*ra)->Alive());

  // The user closes that browser's window: the next request starts a fresh one.
  auto pages = (*ra)->pageTargetIDs();
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_TRUE((*ra)->browserCall(bg(), "Target.closeTarget", Json{{"targetId", *pages.begin()}}, 10s));
  ASSERT_TRUE(waitUntil([&] { return !app().logins().Browser(first); }, 30s));
  auto again = app().logins().EnsureBrowser(bg(), b);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_NE(*again, *ra);
  EXPECT_TRUE((*again)->Alive());
  EXPECT_EQ(browsersOn(profile), 1);
}

// The account and login endpoints do not look at the method: every method gets the answer
// the front end's own method gets.
TEST_F(LoginE2E, EveryMethodGetsTheSameAnswer) {
  mp::Account a;
  a.nickName = "岚沃一号";
  auto stored = app().store().Upsert(a);
  ASSERT_TRUE(stored);
  const std::string id = stored->id;
  const Json missing = {{"id", "nosuchaccount"}};
  struct Case {
    std::string path, body;
    int status;
    std::function<void(const Json&)> check;
  };
  auto is = [](Json want) { return [want](const Json& got) { EXPECT_EQ(got, want); }; };
  auto err = [&](const std::string& m) { return is(Json{{"error", m}}); };
  std::vector<Case> cases = {
      {"/api/browser/status", "", 200, [](const Json& j) { EXPECT_TRUE(j.contains("status")) << j.dump(); }},
      {"/api/login/poll?id=lg1", "", 404, err("登录会话不存在")},
      {"/api/login/cancel", R"({"id":"lg1"})", 200, is(Json{{"ok", true}})},
      {"/api/account/active", Json({{"id", id}}).dump(), 200, is(Json{{"activeId", id}})},
      {"/api/account/active", missing.dump(), 400, err("账号不存在: nosuchaccount")},
      {"/api/account/remove", missing.dump(), 404, err("账号不存在")},
      {"/api/account/verify", missing.dump(), 404, err("账号不存在")},
      {"/api/account/switchable?id=nosuchaccount", "", 404, err("账号不存在")},
      {"/api/account/switch", R"({"id":"nosuchaccount","nickName":"x"})", 404, err("账号不存在")},
      {"/api/account/signbrowser", missing.dump(), 404, err("账号不存在")},
      {"/api/account/options", Json({{"id", id}, {"note", " 备注 "}}).dump(), 200, is(Json{{"ok", true}})},
      {"/api/account/move", Json({{"id", id}, {"dir", 1}}).dump(), 200, is(Json{{"ok", true}})},
      {"/api/account/move", Json({{"id", id}, {"dir", 0}}).dump(), 400, err("dir 只能是 -1 或 1")},
      {"/api/accounts/batch", Json({{"ids", Json::array({id})}, {"action", "quota"}, {"number", 3}}).dump(), 200,
       is(Json{{"done", 1}, {"failed", 0}})},
      {"/api/accounts/batch", Json({{"ids", Json::array({id})}, {"action", "nothing"}}).dump(), 400,
       err("不认识的批量操作: nothing")},
      {"/api/accounts/verifyall", R"({"ids":["nosuchaccount"]})", 400, err("没有可检查的账号")},
  };
  for (const auto& c : cases) {
    for (const std::string method : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
      SCOPED_TRACE(method + " " + c.path + " " + c.body);
      auto r = served_->call(method, c.path, c.body);
      EXPECT_EQ(r.status, c.status) << r.body;
      EXPECT_NE(r.status, 405);
      c.check(r.json());
    }
  }
  auto after = app().store().Get(id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->note, "备注");
  EXPECT_EQ(after->publishLimit, 3);
  EXPECT_EQ(app().store().ActiveID(), id);
  EXPECT_EQ(app().tasks().RecentJSON().size(), 0u) << "a refused request started a task";
}

}  // namespace
