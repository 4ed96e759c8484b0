// The browser budget end to end: five platform logins (one profile and one account each)
// published to in one batch with at most two browsers open, the closed ones reopened logged
// in from their profiles; a browser in use outlives the limit; with browsers not kept, an
// account's browser goes when its task ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "support/browser_procs.h"
#include "support/console_app.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Samples the browsers open below root until it is destroyed; the most seen at once.
class BrowserSampler {
 public:
  explicit BrowserSampler(std::string root) : root_(std::move(root)) {
    t_ = std::thread([this] {
      while (!stop_) {
        auto procs = browserProcs(root_);
        std::set<std::string> open;
        std::string what;
        for (const auto& p : procs) {
          open.insert(p.profile);
          what += p.pid + " " + p.profile + " " + p.type + " [" + p.state + "]\n";
        }
        if (static_cast<int>(open.size()) > most_) {
          most_ = static_cast<int>(open.size());
          std::lock_guard lk(mu_);
          whenMost_ = what;
        }
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~BrowserSampler() {
    stop_ = true;
    t_.join();
  }
  int most() const { return most_; }
  // The processes seen when the most were open.
  std::string whenMost() {
    std::lock_guard lk(mu_);
    return whenMost_;
  }

 private:
  std::mutex mu_;
  std::string whenMost_;
  std::string root_;
  std::atomic<bool> stop_{false};
  std::atomic<int> most_{0};
  std::thread t_;
};

class BrowserBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ConsoleApp::canRun()) GTEST_SKIP() << "needs a display and Chromium";
    std::vector<SubAccount> accounts;
    for (int i = 0; i < kLogins; i++)
      accounts.push_back({"岚沃" + std::to_string(i + 1) + "号", "gh_budget" + std::to_string(i), "", i});
    world_ = std::make_unique<ConsoleApp>(accounts);
    setBudget(2, true);
  }
  void TearDown() override { world_.reset(); }

  app::App& app() { return world_->app(); }
  apptest::Served& served() { return *world_->served; }
  std::string profiles() { return app().dataDir + "/profiles"; }
  void setBudget(int64_t limit, bool keep) {
    ASSERT_TRUE(app().store().UpdateSettings([&](mp::Settings& s) {
      s.maxBrowsers = limit;
      s.keepBrowser = keep;
    }));
  }
  std::string loginStatus(const std::string& id) {
    auto r = served().get("/api/login/poll?id=" + id);
    return r.status == 200 ? r.json().value("status", "?") : "http " + std::to_string(r.status);
  }
  // A QR login that the phone confirms as the console's account at index; the account's id.
  std::string logIn(size_t account) {
    world_->startPhone(account);
    auto start = served().post("/api/login/start", "");
    EXPECT_EQ(start.status, 200) << start.body;
    std::string id = start.json().value("sessionId", "");
    EXPECT_TRUE(waitUntil([&] { return loginStatus(id) == "success"; }, 60s)) << loginStatus(id);
    world_->stopPhone();
    std::string acc = served().get("/api/login/poll?id=" + id).json().value("accountId", "");
    EXPECT_TRUE(app().store().SetVideoDir(acc, world_->videoDir()));
    return acc;
  }
  // The log's lines about browsers, to say what happened when a check fails.
  std::string browserLines() {
    std::string out;
    for (const auto& l : app().Logs())
      if (l.text.find("浏览器") != std::string::npos) out += l.text + "\n";
    return out;
  }
  bool logHas(const std::string& part) {
    for (const auto& l : app().Logs())
      if (l.text.find(part) != std::string::npos) return true;
    return false;
  }

  static constexpr int kLogins = 5;
  std::unique_ptr<ConsoleApp> world_;
};

TEST_F(BrowserBudget, FiveLoginsPublishWithTwoBrowsersOpen) {
  BrowserSampler sampler(profiles());
  std::vector<std::string> ids;
  for (int i = 0; i < kLogins; i++) ids.push_back(logIn(static_cast<size_t>(i)));
  ASSERT_EQ(world_->console->qrIssued(), kLogins);
  EXPECT_LE(app().logins().CountBrowsers().open, 2);

  for (int i = 1; i <= kLogins; i++) world_->writeVideo("第" + std::to_string(i) + "集.mp4", 100 * 1024, static_cast<unsigned>(i));
  Json t = world_->run("/api/video/batch", Json::object());
  ASSERT_EQ(t.value("result", ""), "完成：成功 5 条，失败 0 条") << t.dump(2);
  for (int i = 0; i < kLogins; i++) EXPECT_EQ(world_->console->publications(static_cast<size_t>(i)).size(), 1u) << i;
  // Each closed browser came back logged in: no QR code beyond the five logins.
  EXPECT_EQ(world_->console->qrIssued(), kLogins);
  EXPECT_TRUE(logHas("个登录 cookie"));
  EXPECT_TRUE(logHas("同时打开的浏览器上限 2 个，它最久没用"));
  EXPECT_LE(sampler.most(), 2) << "more browsers than the budget were open at once:\n"
                                 << sampler.whenMost() << browserLines();
  Json state = served().get("/api/state").json();
  EXPECT_LE(state["browsers"].value("open", 99), 2) << state["browsers"].dump();
  EXPECT_EQ(state["browsers"].value("limit", 0), 2);

  // A browser in use is not closed to make room: with a limit of one, a second browser opens
  // beside it, and the budget closes the first only once it is no longer used.
  setBudget(1, true);
  app().logins().Trim();
  ASSERT_TRUE(waitUntil([&] { return app().logins().CountBrowsers().open <= 1; }, 30s));
  auto leased = [&](const std::string& id) -> std::shared_ptr<cdp::Browser> {
    auto acc = app().store().Get(id);
    if (!acc) return nullptr;
    auto b = app().logins().EnsureBrowser(Context::background(), *acc);
    EXPECT_TRUE(b) << b.error().message();
    return b ? *b : nullptr;
  };
  auto held = leased(ids[0]);
  auto other = leased(ids[1]);
  ASSERT_TRUE(held && other);
  EXPECT_FALSE(held->Closed()) << "the budget closed a browser in use";
  EXPECT_TRUE(logHas("同时打开的浏览器已达上限 1 个且都在使用中"));
  EXPECT_EQ(app().logins().CountBrowsers().open, 2);
  auto first = held.get();
  held.reset();
  ASSERT_TRUE(waitUntil([&] { return app().logins().CountBrowsers().open == 1; }, 30s));
  EXPECT_FALSE(other->Closed()) << "the browser in use went instead of the idle one";
  EXPECT_NE(app().logins().Browser(ids[1]).get(), first);
  other.reset();

  // Not kept: an account's browser closes once the publish that used it has ended.
  setBudget(3, false);
  ASSERT_TRUE(waitUntil([&] { return app().logins().CountBrowsers().open == 0; }, 30s));
  world_->writeVideo("第6集.mp4", 100 * 1024, 6);
  t = world_->run("/api/video/publish", Json{{"accountId", ids[2]}, {"path", "第6集"}});
  ASSERT_EQ(t.value("status", ""), "success") << t.dump(2);
  EXPECT_TRUE(waitUntil([&] { return app().logins().CountBrowsers().open == 0 && profilesInUse(profiles()).empty(); }, 30s))
      << app().logins().CountBrowsers().open << " open";
  EXPECT_TRUE(logHas("的浏览器（设置为不保留浏览器）"));
}

}  // namespace
