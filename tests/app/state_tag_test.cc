// The state view's tag: every change of the view gives a new tag, an unchanged view keeps it,
// and a poll that sends the current tag back is answered 304 with no body.
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/handlers.h"
#include "util.h"

using namespace lanwo;
using namespace lanwo::apptest;

namespace {

// A task that starts, hands out its log and then waits until it is let go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool open = false;
  Logger log;  // the waiting task's log, once started

  void start(app::App& a) {
    a.tasks().Start("test", "等待的任务", [this](const Ctx& ctx, const Logger& l) -> Result<std::string> {
      std::unique_lock lk(mu);
      log = l;
      started = true;
      cv.notify_all();
      while (!open && !ctx->done()) cv.wait_for(lk, std::chrono::milliseconds(50));
      return std::string("完成");
    });
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return started; }));
  }
  void release() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
  void say(const std::string& line) {
    Logger l;
    {
      std::lock_guard lk(mu);
      l = log;
    }
    l(line);
  }
};

std::string tagOf(const Reply& r) { return r.headers.get("ETag"); }

Reply poll(const Served& s, const std::string& tag) { return s.call("GET", "/api/state", "", {{"If-None-Match", tag}}); }

mp::Account account(const std::string& user, const std::string& nick) {
  mp::Account a;
  a.userName = user;
  a.nickName = nick;
  a.token = "tok-" + user;
  a.valid = true;
  return a;
}

// A browser executable in a folder of its own, made the configured browser path.
void configureBrowser(Served& s) {
  std::string folder = s.dir / "chromium";
  writeFile(folder + "/chrome", "#!/bin/sh\n");
  ::chmod((folder + "/chrome").c_str(), 0755);
  ASSERT_TRUE(s.app->store().UpdateSettings([&](mp::Settings& st) { st.browserPath = folder; }));
}

std::string firstAccountId(Served& s) { return s.app->store().Accounts().at(0).id; }

}  // namespace

TEST(StateTag, EveryChangeOfEachPieceGivesANewTag) {
  using Step = std::function<void(Served&, Gate&)>;
  auto nothing = [](Served&, Gate&) {};
  auto oneAccount = [](Served& s, Gate&) { ASSERT_TRUE(s.app->store().Upsert(account("gh_a", "甲"))); };
  auto twoAccounts = [](Served& s, Gate&) {
    ASSERT_TRUE(s.app->store().Upsert(account("gh_a", "甲")));
    ASSERT_TRUE(s.app->store().Upsert(account("gh_b", "乙")));
  };
  struct Case {
    const char* name;
    bool mock;
    Step prepare;
    Step change;
  };
  const Case cases[] = {
      // The store: accounts, the active id, the settings.
      {"account added", false, nothing, oneAccount},
      {"account renamed", false, oneAccount,
       [](Served& s, Gate&) {
         ASSERT_TRUE(s.app->store().UpdateAccount(firstAccountId(s), [](mp::Account& a) { a.nickName = "改名"; }));
       }},
      {"account published count", false, oneAccount,
       [](Served& s, Gate&) { ASSERT_TRUE(s.app->store().IncPublished(firstAccountId(s))); }},
      {"account removed", false, oneAccount,
       [](Served& s, Gate&) { ASSERT_TRUE(s.app->store().Remove(firstAccountId(s))); }},
      {"active account", false, twoAccounts,
       [](Served& s, Gate&) {
         auto accs = s.app->store().Accounts();
         std::string other = accs[0].id == s.app->store().ActiveID() ? accs[1].id : accs[0].id;
         ASSERT_TRUE(s.app->store().SetActive(other));
       }},
      {"settings", false, nothing,
       [](Served& s, Gate&) {
         ASSERT_TRUE(s.app->store().UpdateSettings([](mp::Settings& st) { st.draftOnly = !st.draftOnly; }));
       }},
      // The task manager: a task started, a line of its log, its end.
      {"task started", false, nothing, [](Served& s, Gate& g) { g.start(*s.app); }},
      {"task log line", false, [](Served& s, Gate& g) { g.start(*s.app); },
       [](Served&, Gate& g) { g.say("任务日志一行"); }},
      {"task ended", false, [](Served& s, Gate& g) { g.start(*s.app); },
       [](Served& s, Gate& g) {
         g.release();
         ASSERT_TRUE(s.app->tasks().WaitIdle(Clock::now() + std::chrono::seconds(10)));
       }},
      // The application log and the mock server.
      {"application log line", false, nothing, [](Served& s, Gate&) { s.app->log("应用日志一行"); }},
      {"application log cleared", false, [](Served& s, Gate&) { s.app->log("应用日志一行"); },
       [](Served& s, Gate&) { s.app->ClearLogs(); }},
      {"mock server stopped", true, nothing, [](Served& s, Gate&) { s.app->Shutdown(); }},
      // The browser status.
      {"browser found", false, [](Served& s, Gate&) { configureBrowser(s); },
       [](Served& s, Gate&) { ASSERT_TRUE(s.app->EnsureBrowser(Context::background())); }},
      {"browser status reset", false,
       [](Served& s, Gate&) {
         configureBrowser(s);
         ASSERT_TRUE(s.app->EnsureBrowser(Context::background()));
       },
       [](Served& s, Gate&) { s.app->provisioner().BrowserPathChanged("/usr/lib/other"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate g;  // outlives the App, whose end stops and joins the task
    Served s(c.mock);
    c.prepare(s, g);
    if (::testing::Test::HasFatalFailure()) return;

    Reply before = s.get("/api/state");
    ASSERT_EQ(before.status, 200);
    std::string tag = tagOf(before);
    ASSERT_FALSE(tag.empty());
    // Unchanged: the same tag and the same text, and the tag sent back gets 304.
    Reply again = s.get("/api/state");
    EXPECT_EQ(tagOf(again), tag);
    EXPECT_EQ(again.body, before.body);
    Reply same = poll(s, tag);
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.body, "");

    c.change(s, g);
    if (::testing::Test::HasFatalFailure()) return;
    Reply after = s.get("/api/state");
    ASSERT_EQ(after.status, 200);
    ASSERT_NE(after.body, before.body) << "the change does not show in the view";
    EXPECT_NE(tagOf(after), tag);
    // The old tag no longer matches: the poll gets the new view, with the new tag.
    Reply stale = poll(s, tag);
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body, after.body);
    EXPECT_EQ(tagOf(stale), tagOf(after));

    g.release();
    ASSERT_TRUE(s.app->tasks().WaitIdle(Clock::now() + std::chrono::seconds(10)));
  }
}

TEST(StateTag, IfNoneMatchForms) {
  Served s;
  s.app->log("一行");
  Reply full = s.get("/api/state");
  ASSERT_EQ(full.status, 200);
  std::string tag = tagOf(full);
  ASSERT_GE(tag.size(), 2u);
  ASSERT_EQ(tag.front(), '"');
  ASSERT_EQ(tag.back(), '"');
  // The 200 answer is the view itself, as it was before it carried a tag.
  EXPECT_EQ(full.body, app::stateViewText(*s.app) + "\n");
  EXPECT_EQ(full.headers.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(full.headers.get("Cache-Control"), "no-store");

  struct Case {
    std::string header;
    int status;
  };
  const Case cases[] = {
      {tag, 304},
      {"W/" + tag, 304},
      {"\"other\", " + tag, 304},
      {tag + ",\"other\"", 304},
      {"*", 304},
      {"\"other\"", 200},
      {tag.substr(1, tag.size() - 2), 200},  // without its quotes
      {tag.substr(0, tag.size() - 2) + "\"", 200},
      {"", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    Reply r = poll(s, c.header);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(tagOf(r), tag);
    if (c.status == 200) {
      EXPECT_EQ(r.body, full.body);
    }
  }

  // On the wire: a 304 carries the tag and no body at all.
  Reply wire = s.raw("/api/state", "If-None-Match: " + tag + "\r\n");
  EXPECT_EQ(wire.status, 304);
  EXPECT_EQ(wire.body, "");
  EXPECT_EQ(wire.headers.get("ETag"), tag);
  EXPECT_EQ(wire.headers.get("Cache-Control"), "no-store");
  // Other methods are still refused, tag or not.
  EXPECT_EQ(s.call("POST", "/api/state", "", {{"If-None-Match", tag}}).status, 405);
}

TEST(StateTag, AnotherRunNeverSharesATag) {
  // Two runs whose pieces went through the same number of changes.
  Served a, b;
  EXPECT_EQ(a.get("/api/state").json()["logs"], b.get("/api/state").json()["logs"]);
  EXPECT_NE(tagOf(a.get("/api/state")), tagOf(b.get("/api/state")));
}

TEST(StateTag, PollsDuringChangesAreNeverToldOfAViewTheyHaveNotSeen) {
  Served s;
  std::atomic<bool> writing{true};
  std::vector<std::thread> writers;
  writers.emplace_back([&] {
    for (int i = 0; i < 300; ++i) s.app->log("应用日志 " + std::to_string(i));
  });
  writers.emplace_back([&] {
    for (int i = 0; i < 30; ++i) {
      (void)s.app->store().Upsert(account("gh_" + std::to_string(i % 5), "号" + std::to_string(i)));
      (void)s.app->store().UpdateSettings([&](mp::Settings& st) { st.timeoutSec = 30 + i; });
      s.app->tasks().Start("test", "短任务", [i](const Ctx&, const Logger& log) -> Result<std::string> {
        for (int k = 0; k < 5; ++k) log("第 " + std::to_string(k) + " 行");
        return std::to_string(i);
      });
    }
  });
  struct Poller {
    std::string tag, body;
    int polls = 0, notModified = 0;
    bool failed = false;
  };
  std::vector<Poller> pollers(3);
  std::vector<std::thread> pollThreads;
  for (auto& p : pollers) {
    pollThreads.emplace_back([&] {
      while (writing.load()) {
        Reply r = poll(s, p.tag);
        ++p.polls;
        if (r.status == 304) {
          ++p.notModified;
        } else if (r.status == 200) {
          p.tag = tagOf(r);
          p.body = r.body;
        } else {
          p.failed = true;
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  ASSERT_TRUE(s.app->tasks().WaitIdle(Clock::now() + std::chrono::seconds(10)));
  writing = false;
  for (auto& t : pollThreads) t.join();

  Reply now = s.get("/api/state");
  ASSERT_EQ(now.status, 200);
  for (const auto& p : pollers) {
    EXPECT_FALSE(p.failed);
    EXPECT_GT(p.polls, 0);
    Reply last = poll(s, p.tag);
    if (last.status == 304) {
      EXPECT_EQ(p.body, now.body) << "told 304 about a view this poller has not seen";
    } else {
      EXPECT_EQ(last.status, 200);
      EXPECT_EQ(last.body, now.body);
    }
  }
}
