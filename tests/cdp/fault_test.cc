// Faults: the browser killed, closed by the user or by Close() while operations run, and
// stopped callers. Nothing may wait for its own deadline once the browser is gone.
#include <gtest/gtest.h>

#include <functional>
#include <signal.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "support/browser_env.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace lanwo::cdp;
using namespace std::chrono_literals;

namespace {

Ctx bg() { return Context::background(); }

struct Timed {
  Status st;
  Clock::time_point end;
};

template <class F>
std::future<Timed> runAsync(F f) {
  return std::async(std::launch::async, [f] {
    Status s = f();
    return Timed{s, Clock::now()};
  });
}

std::string msgOf(const Status& s) { return s ? std::string("ok") : s.error().message(); }

bool closedOrCanceled(const Status& s) {
  return !s && (s.error().message() == "浏览器已关闭" || s.error().canceled());
}

void expectGroupGone(int pid) { EXPECT_TRUE(groupEnded(pid)) << "the browser's process group keeps running"; }

// Starts three kinds of waiting operations on b: a polling WaitJS, a ClickUntil whose check
// never succeeds, and an Eval stuck in a busy page.
std::vector<std::future<Timed>> startWaiters(const std::shared_ptr<cdp::Browser>& b) {
  std::vector<std::future<Timed>> fs;
  fs.push_back(runAsync([b] { return b->WaitJS(bg(), "window.never === true", 120s); }));
  fs.push_back(runAsync([b] {
    return b->ClickUntil(bg(), {"button"}, "发表", [] { return std::pair<bool, std::string>{false, ""}; }, {}, 5, 60s);
  }));
  std::this_thread::sleep_for(2s);  // both are now between polls
  fs.push_back(runAsync([b]() -> Status {
    auto r = b->Eval(bg(), "while (true) {}");
    if (!r) return std::unexpected(r.error());
    return {};
  }));
  std::this_thread::sleep_for(500ms);  // the Eval is pending
  return fs;
}

}  // namespace

// The browser going away while three kinds of callers wait: each ends at once with
// "浏览器已关闭", and nothing of the browser's process group is left.
TEST(BrowserFaults, BrowserGoneEndsEveryWait) {
  struct Case {
    const char* name;
    std::function<void(const std::shared_ptr<cdp::Browser>&)> fault;
  };
  const Case cases[] = {
      {"process group killed", [](auto& b) { ::kill(-b->pid(), SIGKILL); }},
      // As when the user closes the window: the browser ends by itself.
      {"closed by the user", [](auto& b) { (void)b->browserCall(bg(), "Browser.close", Json::object(), 5s); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = launchOwn("/trusted");
    ASSERT_TRUE(b);
    int pid = b->pid();
    auto fs = startWaiters(b);
    auto at = Clock::now();
    c.fault(b);
    for (auto& f : fs) {
      auto r = f.get();
      EXPECT_EQ(msgOf(r.st), "浏览器已关闭");
      EXPECT_LT(r.end - at, 10s);
    }
    EXPECT_TRUE(b->Closed());
    EXPECT_FALSE(b->Alive());
    EXPECT_FALSE(b->AliveCached());
    auto e = b->Eval(bg(), "1");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "浏览器已关闭");
    b->Close();
    expectGroupGone(pid);
  }
}

// Faults that leave parts of the browser behind: the main process killed alone (its helpers
// hold the pipe a moment longer), and the last tab closed (the process ends by itself).
TEST(BrowserFaults, PartialFaultsStillEndTheWait) {
  struct Case {
    const char* name;
    std::function<Status(const std::shared_ptr<cdp::Browser>&)> wait;
    std::function<void(const std::shared_ptr<cdp::Browser>&)> fault;
  };
  const Case cases[] = {
      {"main process killed alone",
       [](auto& b) -> Status {
         auto r = b->Eval(bg(), "while (true) {}");
         if (!r) return std::unexpected(r.error());
         return {};
       },
       [](auto& b) { ::kill(b->pid(), SIGKILL); }},
      {"last tab closed", [](auto& b) { return b->WaitJS(bg(), "false", 120s); },
       [](auto& b) {
         auto ids = b->pageTargetIDs();
         ASSERT_EQ(ids.size(), 1u);
         (void)b->browserCall(bg(), "Target.closeTarget", Json{{"targetId", *ids.begin()}}, 5s);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = launchOwn("/blank");
    ASSERT_TRUE(b);
    int pid = b->pid();
    auto w = runAsync([&c, b] { return c.wait(b); });
    std::this_thread::sleep_for(500ms);  // the wait is under way
    auto at = Clock::now();
    c.fault(b);
    auto r = w.get();
    EXPECT_EQ(msgOf(r.st), "浏览器已关闭");
    EXPECT_LT(r.end - at, 10s);
    EXPECT_TRUE(b->Closed());
    b->Close();
    expectGroupGone(pid);
  }
}

TEST(BrowserFaults, CloseWhileOperationsRunTwiceAndWithTab) {
  auto b = launchOwn("/newtab");
  ASSERT_TRUE(b);
  int pid = b->pid();
  auto known = b->pageTargetIDs();
  ASSERT_TRUE(b->ClickTextReal(bg(), {"a"}, "打开新页"));
  auto [id, found] = b->WaitNewPage(bg(), known, 15s);
  ASSERT_TRUE(found);
  auto tab = b->AttachTab(bg(), id);
  ASSERT_TRUE(tab) << tab.error().message();
  auto t = tab->first;
  auto release = tab->second;
  auto tabWait = runAsync([t] { return t->WaitJS(bg(), "false", 120s); });
  auto fs = startWaiters(b);
  auto at = Clock::now();
  std::thread other([b] { b->Close(); });  // two closers at once
  b->Close();
  other.join();
  EXPECT_LT(Clock::now() - at, 10s);
  for (auto& f : fs) {
    auto r = f.get();
    EXPECT_TRUE(closedOrCanceled(r.st)) << msgOf(r.st);
    EXPECT_LT(r.end - at, 10s);
  }
  auto tr = tabWait.get();
  EXPECT_EQ(msgOf(tr.st), "浏览器已关闭");
  EXPECT_TRUE(t->Closed());
  t->Close();
  release();
  b->Close();
  expectGroupGone(pid);
}

TEST(BrowserFaults, StoppedContextEndsPollingLoopsAtOnce) {
  auto b = sharedBrowser();
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->Navigate(bg(), siteURL("/trusted")));
  auto [ctx, cancel] = Context::withCancel(bg());
  Ctx c = ctx;
  std::vector<std::future<Timed>> fs;
  fs.push_back(runAsync([b, c] { return b->WaitJS(c, "false", 120s); }));
  fs.push_back(runAsync([b, c] {
    return b->ClickUntil(c, {"button"}, "发表", [] { return std::pair<bool, std::string>{false, ""}; }, {}, 5, 60s);
  }));
  auto known = b->pageTargetIDs();
  fs.push_back(runAsync([b, c, known]() -> Status {
    auto [id, found] = b->WaitNewPage(c, known, 120s);
    if (found) return Err("unexpected tab " + id);
    return c->check();
  }));
  std::this_thread::sleep_for(2s);
  auto at = Clock::now();
  cancel();
  for (auto& f : fs) {
    auto r = f.get();
    EXPECT_FALSE(r.st);
    if (!r.st) {
      EXPECT_TRUE(r.st.error().is<Canceled>()) << r.st.error().message();
    }
    EXPECT_LT(r.end - at, 10s);
  }
  EXPECT_TRUE(b->Alive());
}

// A caller that stops ends a page operation at once, with its own error, however long the
// operation's own deadline is (a navigation may wait a minute for its page).
TEST(BrowserFaults, CallerStopEndsPageOperations) {
  auto b = launchOwn("/blank");
  ASSERT_TRUE(b);
  struct Case {
    const char* name;
    std::function<Status(const Ctx&)> op;
    std::function<bool()> started;
  };
  int stalls = hits("/stall");
  std::vector<Case> cases = {
      {"Navigate to a page that never loads", [&](const Ctx& c) { return b->Navigate(c, siteURL("/stall")); },
       [&] { return hits("/stall") > stalls; }},
      {"Eval in a busy page", [&](const Ctx& c) -> Status {
         auto r = b->Eval(c, "(() => { const t = Date.now(); while (Date.now() - t < 15000) {} return 1; })()");
         if (!r) return std::unexpected(r.error());
         return {};
       },
       [] { return true; }},
  };
  for (auto& c : cases) {
    auto [ctx, cancel] = Context::withCancel(bg());
    auto f = std::async(std::launch::async, [&c, ctx = ctx] { return c.op(ctx); });
    ASSERT_TRUE(waitUntil(c.started)) << c.name;
    std::this_thread::sleep_for(300ms);  // the command is on its way to the browser
    auto at = Clock::now();
    cancel();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready) << c.name << ": still waiting after the caller stopped";
    Status st = f.get();
    EXPECT_LT(Clock::now() - at, 10s) << c.name;
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().canceled()) << c.name << ": " << st.error().message();
  }
  b->Close();
}
