// Background tasks: the manager itself and its three endpoints over real HTTP.
#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/task.h"
#include "util.h"

using namespace lanwo;
using namespace lanwo::apptest;
using app::TaskManager;

namespace {

// Waits until the task has left "running".
app::Task waitEnd(TaskManager& m, const std::string& id) {
  // The deadline bounds the polling, so a task that hangs fails its test after 20 seconds instead
  // of blocking the whole run. An unknown id leaves the optional empty and is polled until the
  // deadline too.
  auto until = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < until) {
    auto t = m.Get(id);
    if (t && t->status != "running") return *t;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The failure is recorded without leaving the function, so the caller still gets a Task to
  // compare: the latest state, or a default one when the manager does not know the id.
  ADD_FAILURE() << "task " << id << " did not end";
  return m.Get(id).value_or(app::Task{});
}

// Runs until its context is cancelled.
app::TaskFn untilCancelled() {
  return [](const Ctx& ctx, const Logger&) -> Result<std::string> {
    // The error is dereferenced after the wait has returned, when the context has ended and holds
    // one. Tests that cancel such a task expect its text, "context canceled", as the task's error.
    ctx->wait();
    return Err(*ctx->err());
  };
}

}  // namespace

TEST(TaskManager, IdsCountFromOneAndOutcomesAreRecorded) {
  TaskManager m;
  std::string a = m.Start("verify", "检查登录态：A", [](const Ctx&, const Logger& log) -> Result<std::string> {
    log("第一行");
    return std::string("登录态有效");
  });
  std::string b = m.Start("switch", "切换", [](const Ctx&, const Logger& log) -> Result<std::string> {
    log("准备");
    return Err("x");
  });
  // Ids follow the order of the Start calls, whichever of the two tasks ends first.
  EXPECT_EQ(a, "t1");
  EXPECT_EQ(b, "t2");

  app::Task ta = waitEnd(m, a);
  EXPECT_EQ(ta.status, "success");
  EXPECT_EQ(ta.result, "登录态有效");
  EXPECT_EQ(ta.kind, "verify");
  EXPECT_EQ(ta.title, "检查登录态：A");
  // Success adds no line of its own: the log holds just what the task wrote.
  ASSERT_EQ(ta.logs.size(), 1u);
  EXPECT_EQ(ta.logs[0].text, "第一行");
  EXPECT_FALSE(ta.logs[0].err);
  EXPECT_EQ(ta.logs[0].at.size(), 8u);
  EXPECT_FALSE(ta.endedAt.isZero());

  app::Task tb = waitEnd(m, b);
  EXPECT_EQ(tb.status, "failed");
  EXPECT_EQ(tb.error, "x");
  // The task wrote one line; the second is the returned error, appended by the manager and marked
  // with err.
  ASSERT_EQ(tb.logs.size(), 2u);
  EXPECT_EQ(tb.logs.back().text, "x");
  EXPECT_TRUE(tb.logs.back().err);
  EXPECT_FALSE(tb.endedAt.isZero());
  // Both times may be equal, because the task ends almost at once.
  EXPECT_GE(tb.endedAt, tb.startedAt);
}

TEST(TaskManager, FaultsEndTheTaskAsInternalError) {
  struct Case {
    const char* name;
    app::TaskFn fn;
    const char* error;
  };
  Case cases[] = {
      {"std exception",
       [](const Ctx&, const Logger&) -> Result<std::string> { throw std::runtime_error("boom"); }, "内部错误: boom"},
      {"other throw", [](const Ctx&, const Logger&) -> Result<std::string> { throw 42; }, "内部错误: 未知异常"},
      {"out of range",
       [](const Ctx&, const Logger&) -> Result<std::string> {
         std::vector<int> v;
         // Reading index 3 of an empty vector throws std::out_of_range. Its message text differs
         // between standard libraries, so this case gives just the prefix as its expected error.
         return std::to_string(v.at(3));
       },
       "内部错误: "},
  };
  for (auto& c : cases) {
    TaskManager m;
    app::Task t = waitEnd(m, m.Start("video", c.name, c.fn));
    EXPECT_EQ(t.status, "failed") << c.name;
    // rfind with start position 0 can match at the very beginning or not at all, which makes this
    // a "starts with" check.
    EXPECT_EQ(t.error.rfind(c.error, 0), 0u) << c.name << ": " << t.error;
    // Cases that spell out more than the bare prefix are also compared in full, so "boom" and the
    // text for a thrown int must match exactly.
    if (std::string(c.error) != "内部错误: ") {
      EXPECT_EQ(t.error, c.error) << c.name;
    }
    ASSERT_FALSE(t.logs.empty());
    // The failure line in the log repeats the error field word for word.
    EXPECT_EQ(t.logs.back().text, t.error);
    EXPECT_TRUE(t.logs.back().err);
    EXPECT_FALSE(t.endedAt.isZero());
  }
}

TEST(TaskManager, TaskLogKeepsTheNewest2000Lines) {
  TaskManager m;
  app::Task t = waitEnd(m, m.Start("batch", "b", [](const Ctx&, const Logger& log) -> Result<std::string> {
    for (int i = 1; i <= 2500; ++i) log("行 " + std::to_string(i));
    return std::string("done");
  }));
  ASSERT_EQ(t.logs.size(), 2000u);
  EXPECT_EQ(t.logs.front().text, "行 501");
  EXPECT_EQ(t.logs.back().text, "行 2500");

  // A failing task keeps 2000 written lines plus its failure line.
  app::Task f = waitEnd(m, m.Start("batch", "b", [](const Ctx&, const Logger& log) -> Result<std::string> {
    for (int i = 1; i <= 2100; ++i) log("行 " + std::to_string(i));
    return Err("失败了");
  }));
  ASSERT_EQ(f.logs.size(), 2000u);
  EXPECT_EQ(f.logs.front().text, "行 102");
  EXPECT_EQ(f.logs.back().text, "失败了");
}

TEST(TaskManager, FinishedTasksBeyondFiftyAreForgottenRunningOnesStay) {
  // However many tasks finish after a waiting one (a long batch, a stop request that waits),
  // it stays listed and can be stopped; the finished ones beyond 50 go, oldest first.
  struct Case {
    int finishing;  // tasks started after the waiting one, each ending at once
  };
  // With the waiting task, 49 makes exactly 50 and nothing is dropped; 60 makes 61, so 11 finished
  // ones must go; 120 repeats this well past the bound.
  const Case cases[] = {{49}, {60}, {120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.finishing);
    TaskManager m;
    std::string waiting = m.Start("batch", "long", untilCancelled());
    // One after the other, so they finish in the order they started.
    std::vector<std::string> ids;
    for (int i = 0; i < c.finishing; ++i) {
      ids.push_back(m.Start("verify", "v" + std::to_string(i),
                            [](const Ctx&, const Logger&) -> Result<std::string> { return std::string("ok"); }));
      // A count of 1 means that just the waiting task is left. Without this wait two short tasks
      // could overlap, and the order in which finished ones are dropped would not be known.
      ASSERT_TRUE(lanwo::testing::waitUntil([&] { return m.Running() == 1; }, std::chrono::seconds(20)));
    }

    // The waiting task takes one of the 50 places, which leaves 49 for finished ones.
    const size_t listed = std::min<size_t>(1 + c.finishing, TaskManager::kMaxTasks);
    auto recent = m.Recent();
    ASSERT_EQ(recent.size(), listed);
    EXPECT_EQ(m.RecentJSON().size(), listed);
    EXPECT_EQ(recent.front().id, ids.back());
    EXPECT_EQ(recent.back().id, waiting);  // the oldest, still there
    EXPECT_EQ(recent.back().status, "running");
    // The newest finished ones are kept, newest first; the oldest are gone.
    for (size_t i = 0; i + 1 < recent.size(); ++i) {
      // With 60 finished tasks, recent[0] is ids[59] and recent[48] is ids[11]; ids[0] to ids[10]
      // are gone. The loop stops before the last entry, which is the waiting task.
      EXPECT_EQ(recent[i].id, ids[ids.size() - 1 - i]);
      EXPECT_EQ(recent[i].status, "success");
    }
    // The first finished task survives just in the case of 49, where everything fits.
    EXPECT_EQ(m.Get(ids.front()).has_value(), c.finishing < 50);

    ASSERT_TRUE(m.Get(waiting));
    EXPECT_TRUE(m.Cancel(waiting));
    app::Task t = waitEnd(m, waiting);
    EXPECT_EQ(t.status, "failed");
    EXPECT_EQ(t.error, "context canceled");
    EXPECT_TRUE(m.WaitIdle(Clock::now() + std::chrono::seconds(20)));
    // Ended, it is one finished task among the others: the next start trims back to 50.
    m.Start("verify", "last", [](const Ctx&, const Logger&) -> Result<std::string> { return std::string(); });
    EXPECT_TRUE(m.WaitIdle(Clock::now() + std::chrono::seconds(20)));
    // The 2 stands for the waiting task and the one just started. With 49 that makes 51, so here
    // the bound takes effect for the first time in that case.
    EXPECT_EQ(m.Recent().size(), std::min<size_t>(2 + c.finishing, TaskManager::kMaxTasks));
  }
}

TEST(TaskManager, MoreThanFiftyRunningTasksAreAllListedAndStoppable) {
  TaskManager m;
  std::vector<std::string> ids;
  for (int i = 0; i < 70; ++i) ids.push_back(m.Start("batch", "b" + std::to_string(i), untilCancelled()));
  // The bound applies to finished tasks, so 70 running ones are all listed.
  ASSERT_EQ(m.Recent().size(), 70u);
  // Stopped one after the other, oldest first; each ended one counts as finished.
  for (size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(m.Cancel(ids[i])) << ids[i];
    // After stopping index i, 70 - 1 - i tasks are still running: 69 after the first, 0 after the
    // last. Waiting for that count makes the tasks end in the order they started.
    const int left = static_cast<int>(ids.size() - 1 - i);
    ASSERT_TRUE(lanwo::testing::waitUntil([&] { return m.Running() == left; }, std::chrono::seconds(20)));
  }
  // Once all have ended, only the newest 50 stay.
  auto recent = m.Recent();
  // The list is back to 50 without another Start.
  ASSERT_EQ(recent.size(), 50u);
  EXPECT_EQ(recent.front().id, ids.back());
  // Of 70 tasks the oldest 20 are dropped, ids[0] to ids[19], so ids[20] is the oldest one left.
  EXPECT_EQ(recent.back().id, ids[20]);
  for (const auto& t : recent) EXPECT_EQ(t.error, "context canceled") << t.id;
}

TEST(TaskManager, CancelStopsOnlyRunningTasks) {
  TaskManager m;
  std::string id = m.Start("verify", "v", untilCancelled());
  EXPECT_TRUE(m.Cancel(id));
  app::Task t = waitEnd(m, id);
  EXPECT_EQ(t.status, "failed");
  EXPECT_EQ(t.error, "context canceled");
  // Cancel reports whether there was a running task to stop; an ended task and an unknown id both
  // give false.
  EXPECT_FALSE(m.Cancel(id));
  EXPECT_FALSE(m.Cancel("t999"));
}

TEST(TaskManager, JSONOfARunningTaskAndCachedJSONOfAFinishedOne) {
  TaskManager m;
  std::string id = m.Start("verify", "标题<&>", untilCancelled());
  auto text = m.GetJSON(id);
  ASSERT_TRUE(text);
  auto v = parseJSON(**text);
  ASSERT_TRUE(v);
  // The keys are collected in the order they are met and compared as a list, so their order is
  // checked along with their names.
  std::vector<std::string> keys;
  for (auto it = v->begin(); it != v->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "title", "status", "logs", "result", "error", "startedAt",
                                            "endedAt"}));
  EXPECT_TRUE((*v)["logs"].is_array());
  // A task that has not ended still has the key, holding the zero time.
  EXPECT_EQ((*v)["endedAt"], "0001-01-01T00:00:00Z");
  // The escapes are looked for in the raw text, because parsing would turn them back into <, & and
  // >.
  EXPECT_NE((**text).find("\\u003c\\u0026\\u003e"), std::string::npos);
  // A running task's text follows its log.
  EXPECT_NE(m.GetJSON(id)->get(), text->get());

  m.Cancel(id);
  waitEnd(m, id);
  auto a = m.GetJSON(id), b = m.GetJSON(id);
  EXPECT_EQ(a->get(), b->get());  // made once, shared afterwards
  // The shared text must also be up to date: parsed, it equals the JSON built from the ended task.
  EXPECT_EQ(*parseJSON(**a), taskJSON(*m.Get(id)));
}

TEST(TaskManager, ManyTasksAtOnceFromManyThreads) {
  TaskManager m;
  std::atomic<int> ran{0};
  std::vector<std::thread> starters;
  for (int i = 0; i < 4; ++i) {
    starters.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        std::string id = m.Start("verify", "v", [&](const Ctx&, const Logger& log) -> Result<std::string> {
          log("x");
          ++ran;
          return std::string("ok");
        });
        // The results are ignored; these reads overlap with starts and log writes from the other
        // threads.
        m.Get(id);
        m.RecentJSON();
      }
    });
  }
  // The starters are joined before waiting for idle, since a thread still running could start
  // another task after the manager had become idle.
  for (auto& t : starters) t.join();
  EXPECT_TRUE(m.WaitIdle(Clock::now() + std::chrono::seconds(20)));
  EXPECT_EQ(ran.load(), 40);
  auto ids = m.Recent();
  // 4 threads with 10 tasks make 40, below the bound of 50, so none may be missing.
  ASSERT_EQ(ids.size(), 40u);
  EXPECT_EQ(ids.front().id, "t40");
}

// A task that goes on for 7 s after it was asked to stop, longer than any grace period, and
// then writes into the App's log: destroying the App waits for it, so the write lands in a
// live App.
TEST(TaskManager, DestroyingTheAppWaitsForATaskThatIgnoresTheStop) {
  TempDir dir;
  auto created = app::App::create(dir.path(), dir / "data", false);
  ASSERT_TRUE(created) << created.error().message();
  std::unique_ptr<app::App> owner = std::move(*created);
  // The flag is shared with the task by value, so it can be read after the App and its task are
  // gone.
  auto wrote = std::make_shared<std::atomic<bool>>(false);
  app::App* a = owner.get();
  owner->tasks().Start("batch", "b", [a, wrote](const Ctx& ctx, const Logger&) -> Result<std::string> {
    ctx->wait();
    std::this_thread::sleep_for(std::chrono::seconds(7));  // an operation that does not look at ctx
    a->log("任务收尾");
    *wrote = true;
    return std::string("ok");
  });
  // The task must be running at this point, or the reset below would have nothing to wait for.
  ASSERT_EQ(owner->tasks().Running(), 1);
  // Destroying the App also ends the task's context: nothing else here cancels it, and the task
  // would otherwise stay in its wait.
  owner.reset();
  EXPECT_TRUE(*wrote);
}

// ---- endpoints ----

TEST(TaskEndpoints, PollListAndStop) {
  Served s;
  auto& m = s.app->tasks();
  std::string running = m.Start("batch", "批量", untilCancelled());
  std::string done = m.Start("verify", "v", [](const Ctx&, const Logger&) -> Result<std::string> { return std::string("ok"); });
  // The short task must have ended before the requests below, which expect it to be refused as not
  // running.
  waitEnd(m, done);

  Reply r = s.get("/api/task?id=" + running);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.headers.get("Cache-Control"), "no-store");
  EXPECT_EQ(r.body.back(), '\n');
  EXPECT_EQ(r.json()["status"], "running");
  EXPECT_EQ(r.json()["logs"], Json::array());
  EXPECT_EQ(r.json()["endedAt"], "0001-01-01T00:00:00Z");

  r = s.get("/api/tasks");
  EXPECT_EQ(r.status, 200);
  ASSERT_EQ(r.json().size(), 2u);
  // Newest first: the finished task was started second.
  EXPECT_EQ(r.json()[0]["id"], done);
  EXPECT_EQ(r.json()[1]["id"], running);

  // Stopping a finished task, an unknown one, and then the running one.
  EXPECT_EQ(s.post("/api/task/stop", R"({"id":")" + done + R"("})").json(), (Json{{"error", "这个任务不在运行中"}}));
  EXPECT_EQ(s.post("/api/task/stop", R"({"id":"t99"})").status, 400);
  // The key is written "ID" here, so the request's member name is matched without regard to case.
  r = s.post("/api/task/stop", R"({"ID":")" + running + R"("})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"stopping\":true}\n");
  waitEnd(m, running);
  EXPECT_EQ(s.get("/api/task?id=" + running).json()["status"], "failed");
  auto logs = s.app->Logs();
  ASSERT_FALSE(logs.empty());
  // An accepted stop is noted in the App's own log, not in the task's.
  EXPECT_EQ(logs.back().text, "已请求停止任务 " + running);

  r = s.get("/api/task?id=t77");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json(), (Json{{"error", "任务不存在"}}));
  // A request without an id gets the same 404 as an unknown id.
  EXPECT_EQ(s.get("/api/task").status, 404);
}

TEST(TaskEndpoints, StopWhileRunningAnswersStoppingBeforeTheTaskEnds) {
  Served s;
  auto& m = s.app->tasks();
  std::atomic<bool> release{false};
  std::string id = m.Start("batch", "b", [&](const Ctx& ctx, const Logger&) -> Result<std::string> {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The release comes after the stop request was answered, so the context is already cancelled
    // and its error can be dereferenced.
    return Err(*ctx->err());
  });
  EXPECT_EQ(s.post("/api/task/stop", R"({"id":")" + id + R"("})").status, 200);
  // The stop has been answered, yet the task still counts as running until its function returns.
  EXPECT_EQ(s.get("/api/task?id=" + id).json()["status"], "running");
  release = true;
  app::Task t = waitEnd(m, id);
  EXPECT_EQ(t.status, "failed");
}

TEST(TaskEndpoints, After51FinishedTasksTheFirstIsGone) {
  Served s;
  for (int i = 0; i < 51; ++i) {
    s.app->tasks().Start("verify", "v", [](const Ctx&, const Logger&) -> Result<std::string> { return std::string(); });
    // Waiting after each start fixes the order of ending, so t1 is the one dropped when the 51st
    // task comes.
    ASSERT_TRUE(s.app->tasks().WaitIdle(Clock::now() + std::chrono::seconds(20)));
  }
  EXPECT_EQ(s.get("/api/task?id=t1").status, 404);
  Json list = s.get("/api/tasks").json();
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list[0]["id"], "t51");
}

TEST(TaskEndpoints, StopRefusesBadBodies) {
  Served s;
  // The bodies cover empty and blank text, cut-off JSON, JSON that is not an object, and objects
  // whose id is not a string. The message checked below tells them apart from the 400 for a task
  // that is not running.
  for (const char* body : {"", "   ", "{", "[1]", "\"x\"", R"({"id":5})", R"({"id":["t1"]})"}) {
    Reply r = s.post("/api/task/stop", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.json(), (Json{{"error", "参数格式错误"}})) << body;
  }
}
