// QR-code logins and account browsers, in Chromium against the substitute console.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <thread>

#include <fmt/format.h>

#include "console/login.h"
#include "console/substitute.h"
#include "mp/store.h"
#include "support/browser_env.h"
#include "support/files.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

Ctx bg() { return Context::background(); }

class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || access(chromiumPath().c_str(), X_OK) != 0)
      GTEST_SKIP() << "needs a display and Chromium";
    console_ = std::make_shared<SubstituteConsole>();
    setConsole([c = console_](const http::Request& r) { return c->handle(r); });
    auto st = mp::Store::OpenStore(dir_.path());
    ASSERT_TRUE(st) << st.error().message();
    store_ = std::move(*st);
  }
  void TearDown() override {
    mgr_.reset();
    setConsole(nullptr);
  }
  void make(console::LoginManager::Options opts = {},
            console::LoginManager::Resolve resolve = [](const Ctx&) -> Result<std::string> { return chromiumPath(); }) {
    mgr_ = std::make_unique<console::LoginManager>(*store_, std::move(resolve), nullptr,
                                                   [this](const std::string& l) {
                                                     std::lock_guard lk(mu_);
                                                     log_.push_back(l);
                                                   },
                                                   opts);
  }
  std::vector<std::string> logLines() {
    std::lock_guard lk(mu_);
    return log_;
  }
  bool logged(const std::string& line) {
    auto l = logLines();
    return std::count(l.begin(), l.end(), line) > 0;
  }
  std::string status(const std::string& id) {
    auto s = mgr_->Poll(id);
    return s ? s->status : "?";
  }
  bool reaches(const std::string& id, const std::string& want, std::chrono::milliseconds bound = 20s) {
    return waitUntil([&] { return status(id) == want; }, bound);
  }
  // Starts a login and plays the phone until it succeeds; the stored account.
  mp::Account logIn(size_t account) {
    int issued = console_->qrIssued();
    auto id = mgr_->Start(bg());
    EXPECT_TRUE(id);
    EXPECT_TRUE(reaches(*id, "waiting"));
    EXPECT_TRUE(waitUntil([&] { return console_->qrIssued() > issued; }, 20s));
    EXPECT_TRUE(console_->scan());
    EXPECT_TRUE(reaches(*id, "scanned"));
    EXPECT_TRUE(console_->confirm(account));
    EXPECT_TRUE(reaches(*id, "success"));
    auto st = mgr_->Poll(*id);
    auto a = store_->Get(st ? st->accountId : "");
    EXPECT_TRUE(a);
    return a ? *a : mp::Account{};
  }

  TempDir dir_;
  std::shared_ptr<SubstituteConsole> console_;
  std::unique_ptr<mp::Store> store_;
  std::unique_ptr<console::LoginManager> mgr_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

TEST_F(Login, QRLoginStoresTheAccountAndKeepsItsBrowser) {
  make();
  EXPECT_FALSE(mgr_->Poll("lg1"));
  auto a = logIn(0);
  EXPECT_EQ(a.nickName, "岚沃一号");
  EXPECT_EQ(a.userName, "gh_lanwo00001");
  EXPECT_EQ(a.headImg, "/static/avatar1.png");
  ASSERT_FALSE(console_->tokens().empty());
  EXPECT_EQ(a.token, console_->tokens().back());
  EXPECT_EQ(a.source, "浏览器扫码");
  EXPECT_TRUE(a.valid);
  EXPECT_EQ(fs::path(a.profileDir).parent_path().string(), dir_.sub("profiles"));
  EXPECT_TRUE(fs::path(a.profileDir).filename().string().starts_with("lg"));
  ASSERT_TRUE(a.cookies);
  bool sid = false;
  for (auto& c : *a.cookies) sid = sid || c.name == "slave_sid";
  EXPECT_TRUE(sid);
  EXPECT_TRUE(logged("使用浏览器: " + chromiumPath()));
  EXPECT_TRUE(logged("登录成功：岚沃一号（token=" + a.token.substr(0, 6) + "…）"));

  auto b = mgr_->Browser(a.id);
  ASSERT_TRUE(b);
  EXPECT_TRUE(mgr_->SessionAlive(a.id));
  auto st = mgr_->Poll(fs::path(a.profileDir).filename().string());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->message, "登录成功：岚沃一号");
  EXPECT_EQ(st->accountId, a.id);
  EXPECT_TRUE(st->browserAlive);
  // EnsureBrowser answers the login's browser.
  auto e = mgr_->EnsureBrowser(bg(), a);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(*e, b);

  int pid = b->pid();
  mgr_->CloseAll();
  EXPECT_TRUE(groupEnded(pid));
  EXPECT_FALSE(mgr_->Browser(a.id));
  EXPECT_FALSE(mgr_->SessionAlive(a.id));
}

// The browser process started on a profile folder (the main process: our own child).
int browserOn(const std::string& profile) {
  for (auto& e : fs::directory_iterator("/proc")) {
    int pid = atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::string cmd = readFile(e.path().string() + "/cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    if (cmd.find("--user-data-dir=" + profile + " ") == std::string::npos) continue;
    if (cmd.find("--type=") != std::string::npos) continue;
    return pid;
  }
  return 0;
}

TEST_F(Login, EndingsOtherThanSuccess) {
  struct Case {
    std::string name;
    std::function<void(console::LoginManager&, const std::string& id, const std::string& profile)> act;
    std::string status, message;
  };
  console::LoginManager::Options shortLimit;
  shortLimit.limit = 4s;
  std::vector<Case> cases = {
      {"cancel", [](console::LoginManager& m, const std::string& id, const std::string&) { m.Cancel(id); },
       "cancelled", "已取消登录"},
      // The user ends the browser (its window closed): the process goes away by itself.
      {"browser ended",
       [](console::LoginManager&, const std::string&, const std::string& profile) {
         int pid = browserOn(profile);
         ASSERT_GT(pid, 0);
         ::kill(pid, SIGTERM);
       },
       "failed", "浏览器窗口已关闭，登录中止"},
      {"time limit", [](console::LoginManager&, const std::string&, const std::string&) {}, "failed",
       "扫码超时（5 分钟），请重新发起登录"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.name == "time limit" ? shortLimit : console::LoginManager::Options{});
    auto id = mgr_->Start(bg());
    ASSERT_TRUE(id);
    ASSERT_TRUE(reaches(*id, "waiting"));
    ASSERT_TRUE(mgr_->Poll(*id)->browserAlive);
    std::string profile = dir_.sub("profiles/" + *id);
    c.act(*mgr_, *id, profile);
    ASSERT_TRUE(reaches(*id, c.status, 30s)) << status(*id);
    EXPECT_EQ(mgr_->Poll(*id)->message, c.message);
    EXPECT_TRUE(waitUntil([&] { return !mgr_->Poll(*id)->browserAlive; }));
    EXPECT_TRUE(waitUntil([&] { return browserOn(profile) == 0; })) << "the login's browser still runs";
    EXPECT_TRUE(fs::is_directory(profile)) << "the profile of an unfinished login stays until the next start";
    mgr_.reset();
  }
  mgr_.reset();
  // Mgr gone: cancel of an unknown id and poll of one never issued.
  make();
  mgr_->Cancel("lg0");
  EXPECT_FALSE(mgr_->Poll("lg0"));
}

TEST_F(Login, UnresolvableBrowserFailsTheLogin) {
  make({}, [](const Ctx&) -> Result<std::string> { return Err("没有可用的浏览器"); });
  auto id = mgr_->Start(bg());
  ASSERT_TRUE(id);
  auto st = mgr_->Poll(*id);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->status, "failed");
  EXPECT_EQ(st->message, "启动失败: 没有可用的浏览器");
  EXPECT_FALSE(st->browserAlive);
  EXPECT_EQ(loginStateJSON(*st).dump().find(R"({"id":")"), 0u);
}

TEST_F(Login, ReloginPageIsClickedAndTheNameIsWaitedFor) {
  console_->setSituation("root", "relogin");
  console_->setSituation("names", "late");
  make();
  auto a = logIn(1);
  EXPECT_EQ(a.nickName, "岚沃二号");
  EXPECT_EQ(a.userName, "gh_lanwo00002");
  auto l = logLines();
  EXPECT_EQ(std::count(l.begin(), l.end(), "页面停在「请重新登录」，已点「登录」进入扫码页"), 1);
  EXPECT_EQ(console_->hits("/cgi-bin/trap"), 0);
}

TEST_F(Login, NoNameInTimeStoresWithoutName) {
  console_->setSituation("names", "none");
  console::LoginManager::Options o;
  o.nameTries = 2;
  make(o);
  auto a = logIn(0);
  EXPECT_EQ(a.nickName, "");
  EXPECT_EQ(a.userName, "");
  EXPECT_FALSE(a.token.empty());
}

TEST_F(Login, AccountsOfOneProfileShareOneBrowser) {
  make();
  auto a = logIn(0);
  mgr_->CloseAll();
  // A second account of the same login, as switching stores it.
  mp::Account other;
  other.nickName = "岚沃二号";
  other.userName = "gh_lanwo00002";
  other.profileDir = a.profileDir;
  auto b = store_->Upsert(other);
  ASSERT_TRUE(b) << b.error().message();

  auto first = mgr_->EnsureBrowser(bg(), a);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(logged("为「岚沃一号」启动签名浏览器…"));
  auto second = mgr_->EnsureBrowser(bg(), *b);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE(logged("「岚沃二号」与同一登录态的公众号共用浏览器（发布前会自动切到目标号）"));
  EXPECT_EQ((*first)->instanceTag(), a.id);

  mgr_->CloseAccountBrowser(a.id);
  EXPECT_FALSE(mgr_->Browser(a.id));
  ASSERT_TRUE(mgr_->Browser(b->id));
  EXPECT_TRUE(mgr_->SessionAlive(b->id));
  int pid = (*first)->pid();
  mgr_->CloseAccountBrowser(b->id);
  EXPECT_TRUE(groupEnded(pid));
  EXPECT_FALSE(mgr_->Browser(b->id));
}

TEST_F(Login, EnsureBrowserRefusals) {
  make();
  mp::Account a;
  a.id = "aaaaaaaaaaaa";
  a.nickName = "号";
  auto r = mgr_->EnsureBrowser(bg(), a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "账号没有浏览器数据目录，无法打开签名浏览器");
  a.profileDir = dir_.sub("profiles/gone");
  r = mgr_->EnsureBrowser(bg(), a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "浏览器数据目录不存在: " + dir_.sub("profiles/gone"));
  EXPECT_FALSE(mgr_->Browser(a.id));
}

// Processes whose command line names a profile below root: browsers, their helpers and a
// start script still waiting to become the browser.
std::vector<int> processesBelow(const std::string& root) {
  std::vector<int> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc", ec)) {
    int pid = atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::string cmd = readFile(e.path().string() + "/cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    if (cmd.find("--user-data-dir=" + root) != std::string::npos) out.push_back(pid);
  }
  return out;
}

// Browser starts still under way when the application ends (Shutdown) are held at one of two
// points until Shutdown has returned: in the browser lookup, or in the browser's own start (a
// start script that waits for a release file before it becomes Chromium). Neither may leave a
// browser behind, and both end with "程序正在退出".
TEST_F(Login, StartsUnderWayWhenShutdownRunsLeaveNoBrowser) {
  struct Case {
    std::string what;
    bool login;        // a QR-code login (Start), else an account's browser (EnsureBrowser)
    bool holdLaunch;   // held in the browser's start, else in the lookup
    std::string want;  // the login's message or EnsureBrowser's error
  };
  std::vector<Case> cases = {
      {"account browser held in the lookup", false, false, "程序正在退出"},
      {"account browser held in its start", false, true, "程序正在退出"},
      {"login held in the lookup", true, false, "启动失败: 程序正在退出"},
      {"login held in the browser's start", true, true, "启动浏览器失败: 程序正在退出"},
  };
  const std::string profiles = dir_.sub("profiles");
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir gate;
    const std::string script = gate / "chromium";
    writeFile(script, "#!/bin/sh\n: > '" + (gate / "started") + "'\nwhile [ ! -e '" + (gate / "release") +
                          "' ]; do sleep 0.02; done\nexec '" + chromiumPath() + "' \"$@\"\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    std::atomic<bool> inLookup{false}, released{false};
    make({}, [&](const Ctx&) -> Result<std::string> {
      if (c.holdLaunch) return script;
      inLookup = true;
      waitUntil([&] { return released.load(); }, 120s);
      return chromiumPath();
    });
    mp::Account a;
    a.id = fmt::format("{:012x}", ++n);
    a.nickName = "号";
    a.profileDir = dir_.sub("profiles/own" + std::to_string(n));
    fs::create_directories(a.profileDir);

    Result<std::shared_ptr<cdp::Browser>> got = Err("not run");
    std::string login;
    std::thread starter([&] {
      if (c.login) {
        auto id = mgr_->Start(bg());
        if (id) login = *id;
      } else {
        got = mgr_->EnsureBrowser(bg(), a);
      }
    });
    bool held = waitUntil([&] { return c.holdLaunch ? fs::exists(gate / "started") : inLookup.load(); }, 30s);
    EXPECT_TRUE(held) << "the start was not held";
    mgr_->Shutdown();
    released = true;
    writeFile(gate / "release", "");
    starter.join();
    if (!held) continue;

    if (c.login) {
      auto st = mgr_->Poll(login);
      ASSERT_TRUE(st);
      EXPECT_EQ(st->status, "failed");
      EXPECT_EQ(st->message, c.want);
    } else {
      ASSERT_FALSE(got) << "a browser was started after Shutdown";
      EXPECT_EQ(got.error().message(), c.want);
      EXPECT_FALSE(mgr_->Browser(a.id));
    }
    EXPECT_TRUE(waitUntil([&] { return processesBelow(profiles).empty(); }, 30s))
        << processesBelow(profiles).size() << " processes still run on the profiles";
    // Later starts are refused at once.
    auto again = mgr_->EnsureBrowser(bg(), a);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "程序正在退出");
    mgr_.reset();
  }
}

// A console whose HTML pages wait for an image that never comes: their load event never fires.
class NeverLoads {
 public:
  explicit NeverLoads(std::shared_ptr<SubstituteConsole> c) : console_(std::move(c)) {}
  std::optional<http::Response> handle(const http::Request& r) {
    if (r.path == "/never.png") {
      asked_++;
      std::unique_lock lk(mu_);
      cv_.wait_for(lk, 120s, [&] { return released_; });
      return http::Response::text(404, "");
    }
    auto resp = console_->handle(r);
    if (resp && resp->status == 200 && resp->headers.get("Content-Type").starts_with("text/html"))
      resp->body += "<img src=\"/never.png\">";
    return resp;
  }
  int asked() const { return asked_.load(); }
  void release() {
    {
      std::lock_guard lk(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::shared_ptr<SubstituteConsole> console_;
  std::atomic<int> asked_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

// A browser start on a console page that never finishes loading ends: at the start's
// deadline, when its caller stops, or when the application ends (Shutdown); none leaves a
// browser behind, and a later start on the same profile works once the page loads again.
TEST_F(Login, AStartOnAPageThatNeverLoadsEndsAndLeavesNoBrowser) {
  enum class End { deadline, stop, shutdown };
  struct Case {
    std::string what;
    bool login;  // a QR-code login (Start), else an account's browser (EnsureBrowser)
    End end;
    std::string want;  // what the error or the login's message holds
  };
  const std::vector<Case> cases = {
      {"account browser at its deadline", false, End::deadline, "秒内没有打开"},
      {"account browser, its caller stops", false, End::stop, "context canceled"},
      {"account browser, the application ends", false, End::shutdown, "程序正在退出"},
      {"login at its deadline", true, End::deadline, "秒内没有打开"},
      {"login, its caller stops", true, End::stop, "context canceled"},
      {"login, the application ends", true, End::shutdown, "启动浏览器失败: 程序正在退出"},
  };
  auto never = std::make_shared<NeverLoads>(console_);
  setConsole([never](const http::Request& r) { return never->handle(r); });
  struct Release {
    std::shared_ptr<NeverLoads> n;
    ~Release() { n->release(); }
  } release{never};
  const std::string profiles = dir_.sub("profiles");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    console::LoginManager::Options o;
    // Only the deadline case may end at the deadline.
    o.startLimit = c.end == End::deadline ? 3s : 10min;
    make(o);
    mp::Account a;
    a.id = fmt::format("{:012x}", ++n);
    a.nickName = "号";
    a.profileDir = dir_.sub("profiles/own" + std::to_string(n));
    fs::create_directories(a.profileDir);

    auto [ctx, cancel] = Context::withCancel(bg());
    const int asked = never->asked();
    auto ended = std::async(std::launch::async, [&, ctx = ctx]() -> std::string {
      if (c.login) {
        auto id = mgr_->Start(ctx);
        if (!id) return "no login: " + id.error().message();
        auto st = mgr_->Poll(*id);
        return st ? st->status + ": " + st->message : "no state";
      }
      auto b = mgr_->EnsureBrowser(ctx, a);
      return b ? "started" : b.error().message();
    });
    if (c.end != End::deadline) {
      ASSERT_TRUE(waitUntil([&] { return never->asked() > asked; }, 60s)) << "the page never asked for its image";
      if (c.end == End::stop) cancel();
      if (c.end == End::shutdown) mgr_->Shutdown();
    }
    // Not hung: the start ends (the bound is generous; the deadline case waits 3 s).
    ASSERT_EQ(ended.wait_for(90s), std::future_status::ready) << "the start did not end";
    std::string got = ended.get();
    if (c.login) {
      EXPECT_TRUE(got.starts_with("failed: ")) << got;
    }
    EXPECT_NE(got.find(c.want), std::string::npos) << got;
    EXPECT_FALSE(mgr_->Browser(a.id));
    EXPECT_TRUE(waitUntil([&] { return processesBelow(profiles).empty(); }, 30s))
        << processesBelow(profiles).size() << " processes still run on the profiles";
    cancel();
    mgr_.reset();
  }
  // The page loads again: the same profile starts.
  never->release();
  make();
  mp::Account a;
  a.id = fmt::format("{:012x}", 1);
  a.nickName = "号";
  a.profileDir = dir_.sub("profiles/own1");
  auto b = mgr_->EnsureBrowser(bg(), a);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_TRUE((*b)->Alive());
}

// A login that has ended keeps its outcome when cancelled afterwards; ended logins are
// forgotten after a while and their watch threads joined.
TEST_F(Login, EndedLoginsKeepTheirOutcomeAndAreForgotten) {
  console::LoginManager::Options o;
  o.keepFinished = 0s;  // forgotten at the next start
  make(o);
  auto id = mgr_->Start(bg());
  ASSERT_TRUE(id);
  ASSERT_TRUE(reaches(*id, "waiting"));
  const std::string profile = dir_.sub("profiles/" + *id);
  int pid = browserOn(profile);
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(reaches(*id, "failed", 30s)) << status(*id);
  mgr_->Cancel(*id);
  EXPECT_EQ(status(*id), "failed");
  EXPECT_EQ(mgr_->Poll(*id)->message, "浏览器窗口已关闭，登录中止");

  // The next start forgets it.
  auto next = mgr_->Start(bg());
  ASSERT_TRUE(next);
  EXPECT_FALSE(mgr_->Poll(*id));
  EXPECT_TRUE(mgr_->Poll(*next));
  mgr_->Cancel(*next);
  EXPECT_EQ(status(*next), "cancelled");
}

}  // namespace
