// Browsers that a run of the program killed hard left on an account's profile: the next
// account browser start ends them, refuses to touch one of another running instance, and
// is not stopped by a lock whose holder is gone. Real Chromium against the substitute console.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "cdp/browser.h"
#include "console/leftover.h"
#include "console/login.h"
#include "console/substitute.h"
#include "mp/store.h"
#include "platform/process.h"
#include "platform/profile_holders.h"
#include "support/browser_env.h"
#include "support/detached.h"
#include "support/files.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

Ctx bg() { return Context::background(); }

// Chromium on profile as the program starts it (less the DevTools pipe), as a plain window.
std::vector<std::string> chromiumArgv(const std::string& profile) {
  std::vector<std::string> a = {chromiumPath()};
  for (auto& s : cdp::browserSwitches(profile, 800, 600, "")) a.push_back(s);
  if (::geteuid() == 0) a.push_back("--no-sandbox");
  a.push_back("about:blank");
  return a;
}

// The pid in the profile's lock once a running browser holds it; 0 after the bound.
int lockHolder(const std::string& profile) {
  int pid = 0;
  waitUntil(
      [&] {
        auto l = platform::readProfileLock(profile);
        pid = l.present && platform::processRunning(l.pid) ? l.pid : 0;
        return pid > 0;
      },
      30s);
  return pid;
}

std::string hostName() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

// What holds the profile: each process carrying it with its helpers, and the lock.
std::string profileState(const std::string& profile) {
  std::string s;
  for (const auto& h : platform::profileHolders(profile)) {
    s += fmt::format("holder {} (leads its group: {}, running: {}) helpers:", h.pid, h.leadsGroup,
                     platform::processRunning(h.pid));
    for (int p : h.helpers) s += fmt::format(" {}{}", p, platform::processRunning(p) ? "" : "(ended)");
    s += "\n";
  }
  auto l = platform::readProfileLock(profile);
  s += fmt::format("lock: present {}, pid {}, running {}\n", l.present, l.pid, platform::processRunning(l.pid));
  return s;
}

class Leftover : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || access(chromiumPath().c_str(), X_OK) != 0)
      GTEST_SKIP() << "needs a display and Chromium";
    console_ = std::make_shared<SubstituteConsole>();
    setConsole([c = console_](const http::Request& r) { return c->handle(r); });
    auto st = mp::Store::OpenStore(dir_.path());
    ASSERT_TRUE(st) << st.error().message();
    store_ = std::move(*st);
    mgr_ = std::make_unique<console::LoginManager>(
        *store_, [](const Ctx&) -> Result<std::string> { return chromiumPath(); }, nullptr,
        [this](const std::string& l) {
          std::lock_guard lk(mu_);
          log_.push_back(l);
        });
  }
  void TearDown() override {
    mgr_.reset();
    setConsole(nullptr);
  }
  bool logged(const std::string& line) {
    std::lock_guard lk(mu_);
    return std::count(log_.begin(), log_.end(), line) > 0;
  }
  std::string logText() {
    std::lock_guard lk(mu_);
    std::string s;
    for (auto& l : log_) s += l + "\n";
    return s;
  }
  // An account on its own profile folder below the data folder.
  mp::Account account(const std::string& nick, const std::string& folder) {
    mp::Account a;
    a.nickName = nick;
    a.profileDir = dir_.sub("profiles/" + folder);
    fs::create_directories(a.profileDir);
    auto r = store_->Upsert(a);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : a;
  }
  // The account's browser runs on its profile and holds the profile's lock.
  void expectServes(const std::shared_ptr<cdp::Browser>& b, const mp::Account& a) {
    EXPECT_TRUE(b->Alive());
    EXPECT_TRUE(mgr_->SessionAlive(a.id));
    int holder = lockHolder(a.profileDir);
    EXPECT_TRUE(holder > 0 && platform::processUsesProfile(holder, a.profileDir));
    EXPECT_EQ(platform::profileHolders(a.profileDir).size(), 1u);
  }

  TempDir dir_;
  std::shared_ptr<SubstituteConsole> console_;
  std::unique_ptr<mp::Store> store_;
  std::unique_ptr<console::LoginManager> mgr_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

// The browser a killed run left (its own session, its parent gone) is ended, and the account
// gets a browser of its own on the same profile: one that still answers (it shuts down when
// asked), and one that hangs (stopped: only SIGKILL after the grace ends it).
TEST_F(Leftover, ABrowserLeftByAKilledRunIsEndedBeforeTheStart) {
  for (bool hang : {false, true}) {
    SCOPED_TRACE(hang ? "hangs" : "answers");
    auto a = account(hang ? "岚沃二号" : "岚沃一号", hang ? "login2" : "login1");
    pid_t left = startDetached(chromiumArgv(a.profileDir));
    ASSERT_GT(left, 0);
    struct Kill {
      pid_t pid;
      ~Kill() { ::kill(-pid, SIGKILL); }
    } kill{left};
    const int leftBrowser = lockHolder(a.profileDir);
    ASSERT_GT(leftBrowser, 0) << "the left browser never took its profile";
    if (hang) {
      ASSERT_EQ(::kill(leftBrowser, SIGSTOP), 0);
    }

    auto b = mgr_->EnsureBrowser(bg(), a);
    ASSERT_TRUE(b) << b.error().message() << "\n" << logText() << profileState(a.profileDir);
    EXPECT_TRUE(logged(fmt::format("结束上次遗留的浏览器进程（pid {}），它还占着数据目录 {}", left, a.profileDir)))
        << logText();
    EXPECT_FALSE(platform::processRunning(left));
    EXPECT_FALSE(platform::processRunning(leftBrowser));
    EXPECT_NE((*b)->pid(), left);
    expectServes(*b, a);
    EXPECT_NE(lockHolder(a.profileDir), leftBrowser);
    mgr_->CloseAccountBrowser(a.id);
  }
}

// A browser started by another running instance of the program (here: a copy of this test
// program, whose executable is ours) is left alone, and the start fails saying so.
TEST_F(Leftover, ABrowserOfAnotherRunningInstanceIsLeftAlone) {
  auto a = account("岚沃一号", "login1");
  auto other = startUnderCopy(chromiumArgv(a.profileDir));
  ASSERT_GT(other.second, 0);
  struct End {
    std::pair<pid_t, pid_t> c;
    ~End() { endCopy(c); }
  } end{other};
  const int otherBrowser = lockHolder(a.profileDir);
  ASSERT_GT(otherBrowser, 0) << "the other instance's browser never took its profile";

  auto b = mgr_->EnsureBrowser(bg(), a);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(),
            fmt::format("数据目录 {} 正被另一个运行中的本程序使用（浏览器进程 pid {}），请先退出那个程序再试",
                        a.profileDir, other.second));
  EXPECT_TRUE(platform::processRunning(other.second));
  EXPECT_TRUE(platform::processRunning(otherBrowser));
  EXPECT_EQ(platform::readProfileLock(a.profileDir).pid, otherBrowser);
  EXPECT_FALSE(mgr_->Browser(a.id));
}

// A lock whose holder is gone does not stop the start: neither a dead pid nor a pid that now
// belongs to another browser (which must not be taken for the profile's owner and ended).
TEST_F(Leftover, AStaleLockDoesNotStopTheStart) {
  auto bystander = sharedBrowser();
  ASSERT_TRUE(bystander);
  int dead = 0;
  {
    platform::SpawnOptions so;
    so.argv = {"/bin/true"};
    auto p = platform::Process::spawn(so);
    ASSERT_TRUE(p) << p.error().message();
    dead = p->pid();
    p->wait();
  }
  struct Case {
    std::string what;
    int pid;
  };
  const std::vector<Case> cases = {
      {"dead", dead},
      // The browser process itself (under its start script), as its own profile's lock names it.
      {"another-browser", platform::readProfileLock(bystander->profileDir()).pid},
  };
  ASSERT_GT(cases[1].pid, 0);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = account("号" + std::to_string(++n), c.what);
    fs::create_symlink(hostName() + "-" + std::to_string(c.pid), a.profileDir + "/SingletonLock");
    fs::create_symlink("/tmp/org.chromium.Chromium.gone/SingletonSocket", a.profileDir + "/SingletonSocket");
    fs::create_symlink("4711", a.profileDir + "/SingletonCookie");

    auto b = mgr_->EnsureBrowser(bg(), a);
    ASSERT_TRUE(b) << b.error().message() << "\n" << logText();
    EXPECT_TRUE(logged(fmt::format("已清除浏览器数据目录 {} 里遗留的锁（记下的进程 pid {} 已不在用它）",
                                   a.profileDir, c.pid)))
        << logText();
    expectServes(*b, a);
    EXPECT_NE(platform::readProfileLock(a.profileDir).pid, c.pid);
    EXPECT_TRUE(bystander->Alive());
    mgr_->CloseAccountBrowser(a.id);
  }
}

// Who is ended, kept or refused, from the facts about a holder.
TEST(LeftoverDecision, ByLineageAndOwnership) {
  using platform::Lineage;
  struct Case {
    Lineage lineage;
    bool tracked;  // one of the browsers this process tracks
    console::HolderAction want;
  };
  const std::vector<Case> cases = {
      {Lineage::Orphan, false, console::HolderAction::End},
      {Lineage::Orphan, true, console::HolderAction::Keep},
      {Lineage::ThisProcess, false, console::HolderAction::Keep},
      {Lineage::ThisProcess, true, console::HolderAction::Keep},
      {Lineage::OtherInstance, false, console::HolderAction::Refuse},
      {Lineage::OtherInstance, true, console::HolderAction::Keep},
  };
  for (const auto& c : cases) {
    platform::ProfileHolder h{1234, true, c.lineage, {}};
    std::set<int> own = c.tracked ? std::set<int>{1234} : std::set<int>{};
    EXPECT_EQ(console::decideHolder(h, own), c.want)
        << static_cast<int>(c.lineage) << " tracked=" << c.tracked;
  }
}

}  // namespace
