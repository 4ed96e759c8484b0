// The publishing endpoints over real HTTP: single publish, batches with their queue, the plan
// preview, the ledger reset and the resend's input checks. The page flow is replaced through
// the App's seam by a recorder, and the wall clock by a fake one that moves when the run
// sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/ledger.h"
#include "app/util.h"
#include "batch/plan.h"
#include "batch/queue.h"
#include "publish/pipeline.h"
#include "publish/sent.h"
#include "publish/video.h"
#include "support/wait.h"

using namespace lanwo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// What the test thread and the App's run share: the test sets the outcome and reads the calls,
// while the run's thread reads the clock and adds to the calls. Hence the mutex for everything but
// realClock, which is set before the App exists.
struct Flow {
  std::mutex mu;
  Time now = Time::fromUnix(1900000000).local();  // guarded by mu
  std::vector<std::tuple<std::string, std::string, int64_t>> calls;  // account, path, clock; guarded by mu
  std::function<Status(const mp::VideoItem&)> outcome;  // guarded by mu; success when unset
  bool realClock = false;
};

// A served App per test, with the page flow swapped for the recorder in flow_. Tests talk to it
// through the HTTP endpoints as the page does, and look into the store, the queue file or flow_ to
// see what really happened.
class BatchApi : public ::testing::Test {
 protected:
  void SetUp() override {
    batch::Seams s;
    // The seam keeps a pointer to flow_, so flow_ must live as long as the App can still publish.
    s.publish = [f = &flow_](const Ctx&, const publish::PublishCall&, const Logger&, const mp::Account& a,
                             const mp::VideoItem& item) -> Status {
      // The lock is held while outcome runs. An outcome may therefore change captured test
      // variables without a lock of its own, but must not lock mu again, which would deadlock.
      std::lock_guard lk(f->mu);
      // The call is recorded before its outcome is known, so failed attempts and retries are
      // counted too, each with the clock at that moment.
      f->calls.emplace_back(a.id, item.Path, f->now.unix());
      return f->outcome ? f->outcome(item) : Status();
    };
    // With realClock set, now and sleep are left unset in the seams, and the run waits in real
    // time.
    if (!flow_.realClock) {
      s.now = [f = &flow_] {
        std::lock_guard lk(f->mu);
        return f->now;
      };
      s.sleep = [f = &flow_](const Ctx& ctx, Duration d) -> Status {
        // An ended context fails the sleep before the clock moves, so a stopped run does not jump
        // ahead in fake time.
        LW_CHECK(ctx->check());
        std::lock_guard lk(f->mu);
        // A sleep returns at once and moves the clock by its length in whole seconds; fractions
        // are cut off, so 1.5 s counts as 1. A wait of a week thus costs the test nothing, and the
        // recorded times show the run's own spacing exactly.
        f->now = Time::fromUnix(f->now.unix() + std::chrono::duration_cast<std::chrono::seconds>(d).count()).local();
        return Ok();
      };
    }
    served_ = std::make_unique<apptest::Served>(false, std::move(s));
  }
  // The App goes here, while the fixture is still whole, so no run can touch flow_ during its
  // destruction.
  void TearDown() override { served_.reset(); }

  app::App& app() { return *served_->app; }
  apptest::Reply post(const std::string& path, const Json& body) { return served_->post(path, body.dump()); }
  std::string dataDir() { return app().dataDir; }
  std::string queueFile() { return batch::queuePath(dataDir()); }

  // Stores a logged-in account and gives back the stored record as it is after all the changes,
  // not the local one. An empty folder name leaves the video folder unset, and a limit of 0 leaves
  // the quota alone.
  mp::Account account(const std::string& nick, const std::string& folder, int64_t limit = 0) {
    mp::Account a;
    a.id = mp::newID();
    a.nickName = nick;
    a.userName = "gh_" + nick;
    a.valid = true;
    // Each account gets a login time one second before the previous one's: 1700000000, then
    // 1699999999. No two are equal, so an order that looks at login times has no ties.
    a.loginAt = Time::fromUnix(1700000000 - static_cast<int64_t>(added_++));
    // The account must be in the store first, since the folder and the quota are set by its id.
    EXPECT_TRUE(app().store().Upsert(a));
    if (!folder.empty()) {
      EXPECT_TRUE(app().store().SetVideoDir(a.id, served_->dir / folder));
    }
    if (limit) {
      EXPECT_TRUE(app().store().SetQuota(a.id, limit));
    }
    return *app().store().Get(a.id);
  }
  // Makes v01.mp4 to vNN.mp4. The two-digit numbers keep the order of names and the order of
  // numbers the same up to 99, which tests that index into a scan rely on.
  void videos(const std::string& folder, int n) {
    for (int i = 1; i <= n; i++) {
      char name[32];
      std::snprintf(name, sizeof name, "v%02d.mp4", i);
      // The size grows with the number, 51 bytes for v01 and 52 for v02, so the files differ in
      // content and length and cannot be taken for the same video.
      lanwo::testing::writeFile(served_->dir / folder + "/" + name, std::string(50 + i, 'x'));
    }
  }

  Json taskEnd(const std::string& id) {
    // The 30 s are real time; on the fake clock even runs with long pauses end well within them.
    return served_->taskEnd(id, 30s);
  }
  // A refusal is reported with the reply's text but does not stop the test; the JSON then has no
  // taskId, and callers read it with a default.
  Json start(const std::string& path, const Json& body) {
    auto r = post(path, body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  // The texts of a task's log in order; a task without a logs field gives an empty list.
  static std::vector<std::string> lines(const Json& t) {
    std::vector<std::string> out;
    if (t.contains("logs"))
      for (auto& l : t["logs"]) out.push_back(l.value("text", ""));
    return out;
  }
  static bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  }
  // Waits (10 s at most) until the task's log has a line starting with prefix.
  bool waitLogged(const std::string& id, const std::string& prefix) {
    return lanwo::testing::waitUntil(
        [&] {
          // Asks the task endpoint anew at each try, so it sees what the page would see while the
          // run is still going.
          for (auto& l : lines(served_->get("/api/task?id=" + id).json()))
            if (l.starts_with(prefix)) return true;
          return false;
        },
        10s);
  }
  // Looks through the App's own log, not a task's, and does not wait: it suits lines written
  // before the request that causes them is answered.
  bool appLogged(const std::string& prefix) {
    for (auto& l : app().Logs())
      if (l.text.starts_with(prefix)) return true;
    return false;
  }
  // A copy taken under the lock, in the order of the calls, so that it can be compared while a run
  // may still be adding to the original.
  std::vector<std::string> calledAccounts() {
    std::lock_guard lk(flow_.mu);
    std::vector<std::string> out;
    for (auto& c : flow_.calls) out.push_back(std::get<0>(c));
    return out;
  }

  Flow flow_;  // outlives the App (declared first)
  std::unique_ptr<apptest::Served> served_;
  size_t added_ = 0;
};

TEST_F(BatchApi, BadInputAnswersWithTheEndpointsMessages) {
  auto a = account("A", "f");
  videos("f", 1);
  struct Case {
    std::string method, path, body;
    int status;
    std::string error;
  };
  // Paired rows for the batch and its plan hold both endpoints to the same checks and wording.
  // Dates are judged by the fake clock, which stands in 2030: 2020 is past, and January 2032 is
  // more than a year ahead. For the interval, 10081 is one minute over the week of 7 × 24 × 60 =
  // 10080, and the huge values must be refused before any arithmetic can overflow.
  const Case cases[] = {
      {"GET", "/api/video/batch", "", 405, "只支持 POST"},
      {"GET", "/api/video/batch/plan", "", 405, "只支持 POST"},
      {"GET", "/api/video/publish", "", 405, "只支持 POST"},
      {"POST", "/api/video/batch", "{", 400, "参数格式错误"},
      {"POST", "/api/video/batch/plan", "{", 400, "参数格式错误"},
      {"POST", "/api/video/batch", R"({"max":"3"})", 400, "参数格式错误"},
      {"POST", "/api/video/batch/plan", R"({"original":1})", 400, "参数格式错误"},
      {"POST", "/api/video/publish", "[]", 400, "参数格式错误"},
      {"POST", "/api/video/batch", R"({"group":"nobody"})", 400, "没有被勾选参与发布的公众号（或该分组下没有可用账号）"},
      {"POST", "/api/video/batch/plan", R"({"group":"nobody"})", 400, "没有被勾选参与发布的公众号（或该分组下没有可用账号）"},
      {"POST", "/api/video/batch", R"({"startAt":"9.30"})", 400, "看不懂的开始时间：9.30（用 09:30 或 2026-11-18 09:30）"},
      {"POST", "/api/video/batch/plan", R"({"startAt":"9.30"})", 400, "看不懂的开始时间：9.30（用 09:30 或 2026-11-18 09:30）"},
      {"POST", "/api/video/batch", R"({"startAt":"2020-01-01 09:30"})", 400, "开始时间 2020-01-01 09:30 已经过去了"},
      {"POST", "/api/video/batch/plan", R"({"startAt":"2020-01-01 09:30"})", 400, "开始时间 2020-01-01 09:30 已经过去了"},
      // Beyond what the run's clock can wait for, or further than a run may be set ahead.
      {"POST", "/api/video/batch", R"({"startAt":"3026-11-18 09:30"})", 400, "开始时间 3026-11-18 09:30 太远了（最多排到一年以内）"},
      {"POST", "/api/video/batch/plan", R"({"startAt":"3026-11-18 09:30"})", 400,
       "开始时间 3026-11-18 09:30 太远了（最多排到一年以内）"},
      {"POST", "/api/video/batch/plan", R"({"startAt":"2032-01-01 09:30"})", 400,
       "开始时间 2032-01-01 09:30 太远了（最多排到一年以内）"},
      {"POST", "/api/video/batch", R"({"intervalMin":153722868})", 400,
       "每条间隔 153722868 分钟太长了（最多 10080 分钟，即 7 天）"},
      {"POST", "/api/video/batch/plan", R"({"intervalMin":153722868})", 400,
       "每条间隔 153722868 分钟太长了（最多 10080 分钟，即 7 天）"},
      {"POST", "/api/video/batch/plan", R"({"intervalMin":10081})", 400, "每条间隔 10081 分钟太长了（最多 10080 分钟，即 7 天）"},
      {"POST", "/api/video/batch", R"({"intervalMin":9223372036854775807})", 400,
       "每条间隔 9223372036854775807 分钟太长了（最多 10080 分钟，即 7 天）"},
      {"POST", "/api/video/publish", R"({"accountId":")" + a.id + R"(","path":"  "})", 400, "没有指定视频"},
      {"POST", "/api/video/publish", R"({"accountId":")" + a.id + R"(","path":"/x/none.mp4"})", 400,
       "素材目录里找不到这条视频：none.mp4"},
      {"POST", "/api/video/resend", "{", 400, "参数格式错误"},
      {"POST", "/api/video/resend", R"({"accountId":"nobody"})", 404, "账号不存在"},
      {"POST", "/api/video/resend", R"({"accountId":")" + a.id + R"("})", 400, "缺少 materialId"},
      // A material id is ASCII digits and nothing else.
      {"POST", "/api/video/resend", R"({"accountId":")" + a.id + R"(","materialId":"abc"})", 400, "素材 id 格式不对"},
      {"POST", "/api/video/resend", R"({"accountId":")" + a.id + R"(","materialId":"123a"})", 400, "素材 id 格式不对"},
      {"POST", "/api/video/resend", R"({"accountId":")" + a.id + R"(","materialId":"12_3"})", 400, "素材 id 格式不对"},
      {"POST", "/api/video/resend", R"({"accountId":")" + a.id + R"(","materialId":"12-3"})", 400, "素材 id 格式不对"},
      {"POST", "/api/video/resend", R"({"accountId":")" + a.id + R"(","materialId":"-123"})", 400, "素材 id 格式不对"},
      {"POST", "/api/video/resend", R"({"accountId":")" + a.id + R"(","materialId":" 123"})", 400, "素材 id 格式不对"},
      {"POST", "/api/video/resend", R"({"accountId":")" + a.id + R"(","materialId":"123\n"})", 400, "素材 id 格式不对"},
      {"POST", "/api/video/resend", R"({"accountId":")" + a.id + R"(","materialId":"１２３"})", 400, "素材 id 格式不对"},
      {"POST", "/api/video/resend", R"({"accountId":")" + a.id + R"(","materialId":"12&x=1"})", 400, "素材 id 格式不对"},
      {"GET", "/api/batch/resume", "", 400, "没有未完成的批量任务"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    auto r = served_->call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    // The whole object is compared, so a reply that carries anything beside the error text fails
    // too.
    EXPECT_EQ(r.json(), (Json{{"error", c.error}}));
  }
  // None of them started anything or wrote a queue.
  EXPECT_TRUE(app().tasks().Recent().empty());
  EXPECT_FALSE(fs::exists(queueFile()));
}

TEST_F(BatchApi, NoAccountsAndNoVideos) {
  // With no account at all the answer is about the missing login, although the path is bad as
  // well.
  auto r = post("/api/video/publish", Json{{"path", "x"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json(), (Json{{"error", "还没有登录任何公众号"}}));
  account("A", "empty");
  // The folder exists but holds no video, which is a different case from a folder that cannot be
  // read.
  fs::create_directories(served_->dir / "empty");
  for (const char* p : {"/api/video/batch", "/api/video/batch/plan"}) {
    r = post(p, Json::object());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json(), (Json{{"error", "没有待发布的素材（素材都已发过，或素材目录为空）"}}));
  }
}

TEST_F(BatchApi, ABatchPublishesEveryVideoAndLeavesNoQueue) {
  // Three accounts share one folder, so a video must be handed to one of them and not to each.
  auto a = account("A", "f"), b = account("B", "f"), c = account("C", "f");
  videos("f", 6);
  Json s = start("/api/video/batch", Json::object());
  EXPECT_EQ(s.value("count", 0), 6);
  Json t = taskEnd(s.value("taskId", ""));
  EXPECT_EQ(t.value("kind", ""), "batch");
  EXPECT_EQ(t.value("title", ""), "批量发布（6 条 / 3 个号）");
  EXPECT_EQ(t.value("result", ""), "完成：成功 6 条，失败 0 条");
  // The accounts take turns: six videos go out as A, B, C, A, B, C, two for each.
  EXPECT_EQ(calledAccounts(), (std::vector<std::string>{a.id, b.id, c.id, a.id, b.id, c.id}));
  EXPECT_EQ(app().store().PublishedList().size(), 6u);
  // A finished batch removes its queue; otherwise the page would offer to resume a run with
  // nothing left.
  EXPECT_EQ(served_->get("/api/batch/pending").json(), (Json{{"exists", false}}));
  // Published videos are not offered again.
  auto r = post("/api/video/batch", Json::object());
  // The same request is refused now, as the ledger holds all six.
  EXPECT_EQ(r.status, 400);
}

TEST_F(BatchApi, AnUnfinishedBatchIsPendingResumedAndDiscarded) {
  auto a = account("A", "f");
  videos("f", 5);
  {
    std::lock_guard lk(flow_.mu);
    flow_.outcome = [](const mp::VideoItem&) -> Status { return Err("上传失败"); };
  }
  // The interval and the original flag differ from an empty request here, so that the resume below
  // can show whether they were kept.
  Json s = start("/api/video/batch", Json{{"intervalMin", 3}, {"original", false}});
  Json t = taskEnd(s.value("taskId", ""));
  EXPECT_EQ(t.value("result", ""), "完成：成功 0 条，失败 3 条");
  // Three failures in a row end the run early, leaving videos 4 and 5 untried.
  EXPECT_TRUE(has(lines(t), "连续失败 3 条，先停下来检查"));
  Json p = served_->get("/api/batch/pending").json();
  EXPECT_EQ(p.value("exists", false), true);
  // Failed videos stay queued along with the untried ones: 3 + 2 = 5, so a resume tries them all
  // again.
  EXPECT_EQ(p.value("remaining", 0), 5);
  EXPECT_EQ(p.value("total", 0), 5);
  EXPECT_EQ(p.value("createdAt", ""), batch::localMonthMinute(Time::fromUnix(1900000000)));

  // Resume: the two that fail next time, then success for the rest.
  int n = 0;
  {
    std::lock_guard lk(flow_.mu);
    // The first call fails and the later ones succeed. n belongs to the test's frame and is
    // changed under the recorder's lock; the outcome is replaced further down, before n goes away.
    flow_.outcome = [&n](const mp::VideoItem&) -> Status { return n++ < 1 ? Status(Err("上传失败")) : Status(); };
  }
  Json rs = start("/api/batch/resume", Json::object());
  EXPECT_EQ(rs.value("count", 0), 5);
  t = taskEnd(rs.value("taskId", ""));
  EXPECT_EQ(t.value("title", ""), "继续批量发布（剩 5 条）");
  EXPECT_EQ(t.value("result", ""), "完成：成功 5 条，失败 0 条");  // the first retry (of 2) succeeds
  // The resume request is empty, so the three minutes can only come from the queue file.
  EXPECT_TRUE(has(lines(t), "发布节奏：每 3 分钟 一条"));
  EXPECT_TRUE(has(lines(t), "失败自动重试：2 次"));
  // Five, although the recorder was called six times: the failed attempt is not counted.
  EXPECT_EQ(app().store().Get(a.id)->published, 5);
  EXPECT_FALSE(fs::exists(queueFile()));

  // Discard.
  ASSERT_TRUE(app().store().ClearPublished());
  {
    std::lock_guard lk(flow_.mu);
    flow_.outcome = [](const mp::VideoItem&) -> Status { return Err("上传失败"); };
  }
  // With the ledger cleared the five videos are on offer again, and the failing outcome makes the
  // run leave a queue to discard.
  taskEnd(start("/api/video/batch", Json::object()).value("taskId", ""));
  ASSERT_TRUE(fs::exists(queueFile()));
  EXPECT_EQ(served_->get("/api/batch/discard").json(), (Json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(queueFile()));
  EXPECT_TRUE(appLogged("已放弃上次未完成的批量任务"));
  EXPECT_EQ(served_->get("/api/batch/pending").json(), (Json{{"exists", false}}));
}

TEST_F(BatchApi, LongestStartAndIntervalArePlannedAsAsked) {
  // The fake clock stands at 1900000000 (March 2030); a start 365 days on and a
  // week's interval are taken, and the plan spaces the videos by a week.
  account("A", "f");
  // Three videos give two gaps, enough to tell a constant interval from one applied once.
  videos("f", 3);
  // One hour short of 365 days, so that cutting the start to whole minutes, or a small difference
  // in how the year is measured, does not decide the test.
  const Time at = Time::fromUnix(1900000000 + 365LL * 24 * 3600 - 3600).local();
  const std::string startText = localMinuteStamp(at.unix());  // "2031-03-17 16:46" or so
  auto r = post("/api/video/batch/plan", Json{{"startAt", startText}, {"intervalMin", batch::kMaxIntervalMin}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json plan = r.json();
  ASSERT_EQ(plan["jobs"].size(), 3u);
  // Turns a time of the reply into an instant, so the checks compare seconds and not the spelling
  // of an offset.
  auto when = [](const Json& v) { return *Time::parseRFC3339(v.get<std::string>()); };
  const Time first = when(plan["jobs"][0]["at"]);
  EXPECT_EQ(when(plan["startAt"]).unix(), first.unix());
  // Compared as minute text, because the request carries no seconds.
  EXPECT_EQ(localMinuteStamp(first.unix()), startText);
  EXPECT_EQ(when(plan["jobs"][1]["at"]).unix() - first.unix(), 7 * 24 * 3600);
  // The third video is two intervals after the first, 1209600 s; each gap is counted from the
  // video before it.
  EXPECT_EQ(when(plan["jobs"][2]["at"]).unix() - first.unix(), 14 * 24 * 3600);
  // Nothing started, nothing written.
  EXPECT_TRUE(app().tasks().Recent().empty());
  EXPECT_FALSE(fs::exists(queueFile()));
}

TEST_F(BatchApi, ResumedQueueIntervalIsClampedIntoRange) {
  // A queue file may hold any interval (written by hand, or by an older build): a resumed run
  // spaces its videos by the stored minutes, with none below 0 and a week at most.
  struct Case {
    int64_t storedMin;
    int64_t wantGapSec;
  };
  // Stored minutes become seconds inside the range: -5 gives 0, 30 gives 1800, and anything above
  // the week gives 604800. The largest values would overflow if they were multiplied before being
  // clamped.
  const Case cases[] = {
      {-5, 0},
      {0, 0},
      {30, 30 * 60},
      {batch::kMaxIntervalMin, batch::kMaxIntervalMin * 60},
      {153722868, batch::kMaxIntervalMin * 60},
      {INT64_MAX, batch::kMaxIntervalMin * 60},
  };
  auto a = account("A", "f");
  videos("f", 2);
  // The queue is filled from a real scan, because a resume drops entries that are not among the
  // videos of the accounts' folders.
  auto items = mp::ScanVideoDir(served_->dir / "f");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storedMin);
    // Without this, the second round would find both videos in the ledger and have nothing to
    // send.
    ASSERT_TRUE(app().store().ClearPublished());
    {
      std::lock_guard lk(flow_.mu);
      // Calls of the round before would otherwise sit at index 0 and 1, and the gap would be
      // measured between the wrong ones.
      flow_.calls.clear();
    }
    batch::BatchQueue q;
    q.createdAt = Time::fromUnix(1900000000).local();
    q.intervalMin = c.storedMin;
    q.total = 2;
    q.accountIds = {a.id};
    for (const auto& it : *items) q.items.push_back(batch::BatchJob{it, served_->dir / "f"});
    // Written straight to the file, since the start endpoint refuses such intervals and could not
    // produce this queue.
    ASSERT_TRUE(batch::saveQueue(queueFile(), q));
    Json rs = start("/api/batch/resume", Json::object());
    Json t = taskEnd(rs.value("taskId", ""));
    EXPECT_EQ(t.value("result", ""), "完成：成功 2 条，失败 0 条");
    // The task has ended; the lock is held for the checks and released at the end of the round,
    // before the next run needs it.
    std::lock_guard lk(flow_.mu);
    ASSERT_EQ(flow_.calls.size(), 2u);
    // The difference of the recorded fake times is the pause the run asked for, as the clock moves
    // only when it sleeps.
    EXPECT_EQ(std::get<2>(flow_.calls[1]) - std::get<2>(flow_.calls[0]), c.wantGapSec);
  }
}

TEST_F(BatchApi, ResumeWithoutTheAccountsIsRefused) {
  auto a = account("A", "f");
  videos("f", 3);
  {
    std::lock_guard lk(flow_.mu);
    flow_.outcome = [](const mp::VideoItem&) -> Status { return Err("上传失败"); };
  }
  // The failing run is needed for its queue, which names A as the account to publish for.
  taskEnd(start("/api/video/batch", Json::object()).value("taskId", ""));
  ASSERT_TRUE(app().store().Remove(a.id));
  // The queue and its videos are still there, so the refusal comes from the missing account alone.
  auto r = served_->get("/api/batch/resume");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json(), (Json{{"error", "上次用的公众号都不在了，无法续发"}}));
}

// A queue file names what to upload: resume publishes only the videos the run's folders hold
// now, and none of the data folder's own files or anything else the file names.
TEST_F(BatchApi, ResumeUploadsOnlyTheAccountsVideos) {
  auto a = account("A", "f");
  videos("f", 1);
  fs::create_directories(dataDir());
  // The file must exist, or its being skipped below would prove nothing about where it lies.
  ASSERT_TRUE(fs::exists(dataDir() + "/store.json"));
  auto items = mp::ScanVideoDir(served_->dir / "f");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  struct Case {
    std::vector<std::string> paths;
    int wantStatus;
    std::vector<std::string> wantPublished;
  };
  // In the first row one of three entries is a real video, and the run goes on with that one. In
  // the second nothing usable is left, so the resume is refused. Its last path starts with the
  // video folder's own path but climbs out of it: f/../f/../store.json ends up beside f, so
  // comparing the beginning of the text is not enough.
  const Case cases[] = {
      {{dataDir() + "/store.json", "/etc/passwd", (*items)[0].Path}, 200, {(*items)[0].Path}},
      {{dataDir() + "/store.json", "/etc/passwd", served_->dir / "f/../f/../store.json"}, 400, {}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(app().store().ClearPublished());
    {
      std::lock_guard lk(flow_.mu);
      flow_.calls.clear();
    }
    batch::BatchQueue q;
    q.createdAt = Time::fromUnix(1900000000).local();
    q.total = static_cast<int64_t>(c.paths.size());
    q.accountIds = {a.id};
    for (const auto& p : c.paths) {
      mp::VideoItem it;
      it.Path = p;
      it.Title = "t";
      // Each entry claims the account's folder as its own, also for paths elsewhere: the folder
      // named in the queue must not vouch for the path.
      q.items.push_back(batch::BatchJob{it, served_->dir / "f"});
    }
    ASSERT_TRUE(batch::saveQueue(queueFile(), q));
    auto r = post("/api/batch/resume", Json::object());
    ASSERT_EQ(r.status, c.wantStatus) << r.body;
    if (r.status == 200) {
      // The count tells the page what will really be sent, 1, not the 3 entries in the file.
      EXPECT_EQ(r.json().value("count", 0), 1);
      Json t = taskEnd(r.json().value("taskId", ""));
      EXPECT_EQ(t.value("result", ""), "完成：成功 1 条，失败 0 条");
    } else {
      EXPECT_EQ(r.json(), (Json{{"error", "队列里没有可以续发的视频：剩下的都不在参与账号的素材目录里（详情见日志）"}}));
    }
    EXPECT_TRUE(appLogged("队列里的「" + dataDir() + "/store.json」不是参与账号素材目录里的视频，已跳过，不会上传"));
    std::vector<std::string> published;
    {
      std::lock_guard lk(flow_.mu);
      // The paths, not the accounts: what matters here is which files reached the upload.
      for (auto& call : flow_.calls) published.push_back(std::get<1>(call));
    }
    EXPECT_EQ(published, c.wantPublished);
    fs::remove(queueFile());
  }
}

TEST_F(BatchApi, ABrokenQueueFileIsNoPendingBatch) {
  fs::create_directories(dataDir());
  // The JSON breaks off in the middle of an item, as a half-written file would.
  lanwo::testing::writeFile(queueFile(), R"({"createdAt": "2026-01-01T00:00:00Z", "items": [{"item": {"path": )");
  EXPECT_EQ(served_->get("/api/batch/pending").json(), (Json{{"exists", false}}));
  EXPECT_TRUE(appLogged("⚠ 批量任务队列文件读不出来（"));
  // Asking for the pending batch moves the broken file aside, so the next batch can write its
  // queue under the usual name.
  EXPECT_FALSE(fs::exists(queueFile()));
  bool aside = false;
  // The rest of the name after "bad-" is not fixed, so the folder is searched by prefix.
  for (auto& e : fs::directory_iterator(dataDir())) aside |= e.path().filename().string().starts_with("batch_queue.json.bad-");
  EXPECT_TRUE(aside);
  // After the move, a resume finds no queue and gives the ordinary answer, not a second complaint
  // about the file.
  auto r = served_->get("/api/batch/resume");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json(), (Json{{"error", "没有未完成的批量任务"}}));
}

TEST_F(BatchApi, LedgerReset) {
  auto a = account("A", "f");
  videos("f", 2);
  taskEnd(start("/api/video/batch", Json::object()).value("taskId", ""));
  ASSERT_EQ(app().store().PublishedList().size(), 2u);
  // A reset without a body clears the ledger and leaves the accounts' counts alone.
  EXPECT_EQ(served_->get("/api/video/ledger/reset").json(), (Json{{"ok", true}}));
  EXPECT_TRUE(app().store().PublishedList().empty());
  EXPECT_EQ(app().store().Get(a.id)->published, 2);  // counts stay
  EXPECT_TRUE(appLogged("发布台账已清空，所有素材会被重新视为待发布"));
}

TEST_F(BatchApi, ClearingAllResetsTheLedgerAndEveryCountInOneSave) {
  auto a = account("A", "f");
  auto b = account("B", "f");
  videos("f", 3);
  taskEnd(start("/api/video/batch", Json::object()).value("taskId", ""));
  // Checked as a sum, so the test does not depend on how three videos are shared between two
  // accounts.
  ASSERT_EQ(app().store().Get(a.id)->published + app().store().Get(b.id)->published, 3);
  // Read after the run has ended, so the one change expected below is the reset's.
  const uint64_t before = app().store().Version();
  EXPECT_EQ(served_->post("/api/video/ledger/reset", Json{{"counts", true}}.dump()).json(), (Json{{"ok", true}}));
  // A single step of the version shows one change to the store. Two saves would give before + 2,
  // and a stop between them could leave the ledger empty with the counts still standing.
  EXPECT_EQ(app().store().Version(), before + 1);
  EXPECT_TRUE(app().store().PublishedList().empty());
  // What the file holds, not only the memory.
  auto reread = mp::Store::OpenStore(dataDir());
  ASSERT_TRUE(reread);
  for (const auto& acc : (*reread)->Accounts()) EXPECT_EQ(acc.published, 0) << acc.nickName;
  EXPECT_TRUE((*reread)->PublishedList().empty());
  EXPECT_TRUE(appLogged("发布台账已清空，所有公众号的已发条数已归零"));
}

TEST_F(BatchApi, DryRunBatchWritesNothing) {
  auto a = account("A", "f");
  videos("f", 3);
  // The whole text of the store file is kept: a dry run must leave accounts, counts and ledger
  // exactly as they were.
  const std::string before = lanwo::testing::readFile(app().store().path());
  Json t = taskEnd(start("/api/video/batch", Json{{"dryRun", true}}).value("taskId", ""));
  EXPECT_EQ(t.value("result", ""), "完成：成功 3 条，失败 0 条");
  // The page flow is still called for each video in a dry run; what differs is that nothing is
  // recorded afterwards.
  EXPECT_EQ(calledAccounts().size(), 3u);
  EXPECT_FALSE(fs::exists(queueFile()));
  EXPECT_EQ(lanwo::testing::readFile(app().store().path()), before);
}

TEST_F(BatchApi, ThePlanPreviewIsTheRunThatFollows) {
  // All three share the folder f, with different quotas: A may take 2 and C 1. B's is set further
  // down.
  auto a = account("A", "f", 2), b = account("B", "f"), c = account("C", "f", 1);
  auto off = account("Off", "g");
  // Off is switched off and has a folder of its own, so its video can only appear among the
  // skipped.
  ASSERT_TRUE(app().store().SetAccountOptions(off.id, true, std::nullopt, std::nullopt));
  videos("f", 7);
  videos("g", 1);
  // One video of f published already.
  auto items = *mp::ScanVideoDir(served_->dir / "f");
  // Index 6 is v07, the last of the seven; it is out of the plan before quotas are considered.
  ASSERT_TRUE(lanwo::testing::markPublishedElsewhere(app().store(), b, items[6], Time::now()));
  ASSERT_TRUE(app().store().SetQuota(b.id, 2));  // A 2, B 2, C 1: five of the six left
  const std::string storeBefore = lanwo::testing::readFile(app().store().path());

  // One body for both requests; with different inputs the comparison of plan and run would mean
  // nothing.
  const Json body{{"intervalMin", 4}, {"startAt", "2031-03-04 05:06"}};
  auto r = post("/api/video/batch/plan", body);
  ASSERT_EQ(r.status, 200) << r.body;
  Json plan = r.json();
  // Exactly the documented shape.
  std::vector<std::string> keys;
  for (auto& [k, v] : plan.items()) keys.push_back(k);
  // Names and order are both fixed, so an added field fails here until the test is told about it.
  EXPECT_EQ(keys, (std::vector<std::string>{"startAt", "jobs", "skipped"}));
  auto startAt = Time::parseRFC3339(plan.value("startAt", ""));
  ASSERT_TRUE(startAt);
  // The reply's time is turned back into local parts, since the request gave local wall-clock
  // time.
  const LocalParts sp = localParts(startAt->unix());
  EXPECT_EQ(std::vector<int>({sp.year, sp.month, sp.day, sp.hour, sp.minute}), std::vector<int>({2031, 3, 4, 5, 6}));
  // Quotas of 2 + 2 + 1 make five places for v01 to v06, so v06 is left over.
  ASSERT_EQ(plan["jobs"].size(), 5u);
  for (auto& j : plan["jobs"]) {
    std::vector<std::string> jk;
    for (auto& [k, v] : j.items()) jk.push_back(k);
    EXPECT_EQ(jk, (std::vector<std::string>{"path", "title", "accountId", "nickName", "at"}));
  }
  std::map<std::string, std::string> skipped;
  for (auto& s : plan["skipped"]) {
    std::vector<std::string> sk;
    for (auto& [k, v] : s.items()) sk.push_back(k);
    EXPECT_EQ(sk, (std::vector<std::string>{"path", "title", "accountId", "nickName", "reason"}));
    fs::path sp(s.value("path", ""));
    // The folder is part of the key because both folders hold a v01; by title alone the one from g
    // could not be told from the one that is planned.
    skipped[sp.parent_path().filename().string() + "/" + s.value("title", "")] =
        s.value("reason", "") + "/" + s.value("nickName", "");
  }
  // One video for each reason: v06 found no quota, v07 is in the ledger under B, and g/v01 belongs
  // to the account that is off.
  EXPECT_EQ(skipped, (std::map<std::string, std::string>{
                         {"f/v06", "额度已用完/A"}, {"f/v07", "已发布过/B"}, {"g/v01", "账号已停用/Off"}}))
      << plan["skipped"].dump();
  // The preview started nothing and wrote nothing.
  EXPECT_TRUE(app().tasks().Recent().empty());
  EXPECT_FALSE(fs::exists(queueFile()));
  EXPECT_EQ(lanwo::testing::readFile(app().store().path()), storeBefore);

  // The real run starts from the same store and the same fake time as the preview, as the preview
  // changed neither.
  Json t = taskEnd(start("/api/video/batch", body).value("taskId", ""));
  EXPECT_EQ(t.value("result", ""), "完成：成功 5 条，失败 0 条");
  std::vector<std::tuple<std::string, std::string, int64_t>> calls;
  {
    std::lock_guard lk(flow_.mu);
    calls = flow_.calls;
  }
  // Checked before the loop, which indexes the plan by the number of calls.
  ASSERT_EQ(calls.size(), plan["jobs"].size());
  for (size_t i = 0; i < calls.size(); i++) {
    const Json& j = plan["jobs"][i];
    EXPECT_EQ(std::get<0>(calls[i]), j.value("accountId", "")) << i;
    EXPECT_EQ(std::get<1>(calls[i]), j.value("path", "")) << i;
    // Equal to the second: the fake clock stands still while a video is published, so a call falls
    // exactly on its planned time.
    EXPECT_EQ(std::get<2>(calls[i]), Time::parseRFC3339(j.value("at", ""))->unix()) << i;
  }
  // Four minutes, checked apart from the plan, so that plan and run cannot both be wrong in the
  // same way.
  EXPECT_EQ(std::get<2>(calls[1]) - std::get<2>(calls[0]), 240);
}

TEST_F(BatchApi, SinglePublishCountsAndRecords) {
  // A's quota of 1 lets a single counted publish fill it; B has none and stays open.
  auto a = account("A", "f", 1), b = account("B", "f");
  videos("f", 3);
  ASSERT_TRUE(app().store().SetActive(a.id));
  struct Case {
    Json body;
    std::string title, result;
    bool counted;
  };
  // The dry run comes first and must leave A's only place free for the second row. The rows also
  // cover two ways to name a video: "V01", without extension and in another case, and the full
  // path.
  const Case cases[] = {
      {{{"accountId", a.id}, {"path", "V01"}, {"dryRun", true}}, "演练发布视频《v01》", "演练完成（未真正发表）", false},
      {{{"accountId", a.id}, {"path", served_->dir / "f/v02.mp4"}}, "发布视频《v02》", "已发表", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Taken anew for each row, so each is judged by its own change.
    const int64_t before = app().store().Get(a.id)->published;
    Json t = taskEnd(start("/api/video/publish", c.body).value("taskId", ""));
    EXPECT_EQ(t.value("kind", ""), "video");
    EXPECT_EQ(t.value("title", ""), c.title);
    EXPECT_EQ(t.value("result", ""), c.result) << t.dump();
    auto ls = lines(t);
    ASSERT_GE(ls.size(), 2u);
    // The account is named first in the log, which the last part of this test uses to see where
    // the publish went.
    EXPECT_EQ(ls[0], "公众号：A");
    EXPECT_EQ(app().store().Get(a.id)->published, before + (c.counted ? 1 : 0));
    // A's quota of one is used up by the counted publish, and the log says so.
    EXPECT_EQ(std::count(ls.begin(), ls.end(), "「A」已发满（1/1）"), c.counted ? 1 : 0);
  }
  // Index 1 of the scan is v02, the video of the counted row; the ledger is looked up by the key
  // publishKey makes from it.
  auto info = app().store().PublishedInfo(publish::publishKey((*mp::ScanVideoDir(served_->dir / "f"))[1]));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->accountId, a.id);
  EXPECT_EQ(info->nickName, "A");
  EXPECT_EQ(info->title, "v02");
  // A is full now; with automatic switching on, the next publish goes to B, and it named A.
  ASSERT_TRUE(app().store().UpdateSettings([](mp::Settings& s) { s.autoSwitch = true; }));
  // The request names A, but A stands at 1 of 1, so the switch sends the video through B.
  Json t = taskEnd(start("/api/video/publish", Json{{"accountId", a.id}, {"path", "v03"}}).value("taskId", ""));
  EXPECT_EQ(t.value("result", ""), "已发表");
  auto ls = lines(t);
  ASSERT_FALSE(ls.empty());
  EXPECT_EQ(ls[0], "公众号：B");
  // The recorder confirms what the log said: the account handed to the page flow was B.
  EXPECT_EQ(calledAccounts().back(), b.id);
}

TEST_F(BatchApi, AfterPublishSwitchesWhenFull) {
  auto a = account("A", "f", 1), b = account("B", "f", 1);
  ASSERT_TRUE(app().store().SetActive(a.id));
  std::vector<std::string> log;
  // The notices go into a plain vector; record runs on this thread, so no lock is needed.
  Logger l = [&](const std::string& s) { log.push_back(s); };
  // As a publish records itself: the entry and the count, then the notices.
  auto record = [&](const mp::Account& acc, const std::string& key, bool autoSwitch) {
    publish::recordAndCount(app().store(), key, mp::LedgerEntry{acc.id, acc.Display(), key, "", "2030-01-01 00:00"},
                            autoSwitch, l);
  };
  // A reaches 1 of 1 and B still has room: the notice comes first, then the switch, and B becomes
  // the active account.
  record(a, "k1", true);
  EXPECT_EQ(log, (std::vector<std::string>{"「A」已发满（1/1）", "已自动切换到「B」继续发"}));
  EXPECT_EQ(app().store().ActiveID(), b.id);
  log.clear();
  // Now B is full and A still is, so there is nowhere to switch to; the user is told, and B stays
  // active.
  record(b, "k2", true);
  EXPECT_EQ(log, (std::vector<std::string>{"「B」已发满（1/1）", "其它公众号也都发满了，记得调整配额或清零"}));
  EXPECT_EQ(app().store().ActiveID(), b.id);
  log.clear();
  // The counts are put back first, so A fills up again with the same 1/1 notice.
  ASSERT_TRUE(app().store().ResetPublished(""));
  ASSERT_TRUE(app().store().SetActive(a.id));
  // With switching off, the notice stands alone and A remains active.
  record(a, "k3", false);
  EXPECT_EQ(log, (std::vector<std::string>{"「A」已发满（1/1）"}));
  EXPECT_EQ(app().store().ActiveID(), a.id);
}

// For tests that need a run to be really waiting, so that a request can reach it in the middle of
// its pause.
class BatchApiRealClock : public BatchApi {
 protected:
  void SetUp() override {
    // Must come before the base SetUp, which reads the flag while it builds the seams; set later
    // it would have no effect.
    flow_.realClock = true;
    BatchApi::SetUp();
  }
};

TEST_F(BatchApiRealClock, AStoppedBatchEndsPromptlyAndKeepsItsQueue) {
  account("A", "f");
  videos("f", 2);
  // Three hours ahead is far longer than any wait of this test, so the run cannot begin to publish
  // by itself.
  const LocalParts p = localParts(Time::now().unix() + 3 * 3600);
  const std::string at = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", p.year, p.month, p.day, p.hour, p.minute);
  Json s = start("/api/video/batch", Json{{"startAt", at}});
  const std::string id = s.value("taskId", "");
  // The stop is sent once the run is known to be in its pause; sent earlier, it might end the run
  // before there was a wait to break off.
  ASSERT_TRUE(waitLogged(id, "下一条排在 "));
  EXPECT_EQ(post("/api/task/stop", Json{{"id", id}}).status, 200);
  Json t = taskEnd(id);  // a three-hour wait shows as a failure here
  EXPECT_EQ(t.value("result", ""), "已停止：成功 0 条，失败 0 条");
  EXPECT_TRUE(has(lines(t), "已停止（成功 0 条，失败 0 条）"));
  EXPECT_TRUE(has(lines(t), "还有 2 条没发完，已保存进度，下次可以继续"));
  // Both videos are still queued, as nothing was sent before the stop.
  EXPECT_EQ(served_->get("/api/batch/pending").json().value("remaining", 0), 2);
  EXPECT_TRUE(calledAccounts().empty());
}


// One live batch: while it runs, a second start, a resume and a discard are refused with 409,
// and so is a single publish of a video it still has queued; a reload learns it from the
// state view. Two starts at the same moment: one runs, the other is refused.
TEST_F(BatchApiRealClock, OneLiveBatchAtATime) {
  auto a = account("A", "f");
  videos("f", 2);
  const LocalParts p = localParts(Time::now().unix() + 3 * 3600);
  const Json body{{"startAt", fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", p.year, p.month, p.day, p.hour, p.minute)}};
  // Each thread writes its own element, and both are read after the joins, so no lock is needed.
  apptest::Reply replies[2];
  {
    // Both starts are sent side by side, so the check for a running batch and the claim of its
    // place must be one step; otherwise both could pass.
    std::thread t1([&] { replies[0] = post("/api/video/batch", body); });
    std::thread t2([&] { replies[1] = post("/api/video/batch", body); });
    t1.join();
    t2.join();
  }
  // Either thread may win, so the sum is checked and the winner is picked by its status.
  ASSERT_EQ(replies[0].status + replies[1].status, 200 + 409) << replies[0].body << replies[1].body;
  const apptest::Reply& won = replies[0].status == 200 ? replies[0] : replies[1];
  const apptest::Reply& lost = replies[0].status == 200 ? replies[1] : replies[0];
  EXPECT_EQ(lost.json().value("error", ""), "已有一个批量任务在运行，请等它结束或先停止它");
  const std::string id = won.json().value("taskId", "");

  EXPECT_EQ(served_->get("/api/state").json()["batch"].value("taskId", ""), id);
  struct Refused {
    std::string path;
    Json body;
    std::string error;
  };
  // All four are sent while the winner waits for its start time. The discard has a text of its
  // own, as the queue belongs to the running batch, and v01 is refused because the batch is going
  // to send it.
  const Refused refused[] = {
      {"/api/video/batch", Json::object(), "已有一个批量任务在运行，请等它结束或先停止它"},
      {"/api/batch/resume", Json::object(), "已有一个批量任务在运行，请等它结束或先停止它"},
      {"/api/batch/discard", Json::object(), "批量任务正在运行，不能放弃它的队列；请先停止它"},
      {"/api/video/publish", Json{{"accountId", a.id}, {"path", "v01"}},
       "这条视频在正在运行的批量任务里排着队，请等批量任务发它，或先停止批量任务"},
  };
  for (const auto& r : refused) {
    auto reply = post(r.path, r.body);
    EXPECT_EQ(reply.status, 409) << r.path << reply.body;
    EXPECT_EQ(reply.json().value("error", ""), r.error) << r.path;
  }
  EXPECT_TRUE(fs::exists(queueFile()));  // the discard left it alone

  // The first stop ends the wait (no video is under way); the state view says it stops.
  auto stop = post("/api/task/stop", Json{{"id", id}});
  EXPECT_EQ(stop.status, 200);
  // The reply marks this first stop as gentle, meaning the page can tell it from a harder one.
  EXPECT_TRUE(stop.json().value("gentle", false));
  Json t = taskEnd(id);
  EXPECT_EQ(t.value("result", ""), "已停止：成功 0 条，失败 0 条");
  // The task can show as ended a moment before the batch is cleared from the state view, so this
  // is waited for. The default "x" keeps a missing taskId from passing as an empty one.
  ASSERT_TRUE(lanwo::testing::waitUntil(
      [&] { return served_->get("/api/state").json()["batch"].value("taskId", "x").empty(); }, 10s));
  EXPECT_TRUE(calledAccounts().empty());
  // No run now: the queue can be discarded, and the next start is accepted.
  EXPECT_EQ(post("/api/batch/discard", Json::object()).status, 200);
  EXPECT_FALSE(fs::exists(queueFile()));
  Json next = start("/api/video/batch", body);
  // The new batch waits three hours as well; it is stopped and its end awaited so that no live run
  // is left for the tear-down.
  EXPECT_EQ(post("/api/task/stop", Json{{"id", next.value("taskId", "")}}).status, 200);
  taskEnd(next.value("taskId", ""));
}

// Only what the live batch still has queued is refused: a video it has published already
// left its queue.
TEST_F(BatchApiRealClock, ASinglePublishIsRefusedOnlyForVideosStillQueued) {
  auto a = account("A", "f");
  videos("f", 2);
  // Without a start time v01 goes out at once, and v02 then waits an hour, which leaves the batch
  // live with one video sent and one queued.
  Json s = start("/api/video/batch", Json{{"intervalMin", 60}});
  const std::string id = s.value("taskId", "");
  ASSERT_TRUE(waitLogged(id, "下一条排在 "));
  // The pause is logged after the first video, so exactly one call is there by now.
  ASSERT_EQ(calledAccounts().size(), 1u);
  EXPECT_EQ(post("/api/video/publish", Json{{"accountId", a.id}, {"path", "v02"}}).status, 409);
  // v01 has left the queue, so the running batch does not block it, and being published already
  // does not stop a single publish that asks for it by name.
  Json t = served_->runTask("/api/video/publish", Json{{"accountId", a.id}, {"path", "v01"}}, 30s);
  EXPECT_EQ(t.value("result", ""), "已发表") << t.dump();
  EXPECT_EQ(post("/api/task/stop", Json{{"id", id}}).status, 200);
  taskEnd(id);
}

// A single publish whose send was clicked but never confirmed: the task says so, the video
// list shows it as unconfirmed, a plain publish of it is refused, and each of the user's two
// answers settles it.
TEST_F(BatchApi, AnUnconfirmedSinglePublishWaitsForTheUsersWord) {
  auto a = account("A", "f");
  videos("f", 2);
  {
    std::lock_guard lk(flow_.mu);
    // The error is wrapped the way the page flow reports a send it could not confirm; a plain
    // error would make this an ordinary failure.
    flow_.outcome = [](const mp::VideoItem&) -> Status {
      return Err(publish::sentUnconfirmed(Error("已点发表，但无法确认结果（当前页面：x），请到公众号后台确认")));
    };
  }
  // Two videos end up unconfirmed, one for each of the two answers below.
  for (const char* v : {"v01", "v02"}) {
    Json t = served_->runTask("/api/video/publish", Json{{"accountId", a.id}, {"path", v}}, 30s);
    EXPECT_EQ(t.value("status", ""), "failed");
    EXPECT_TRUE(t.value("error", "").starts_with(publish::kSentUnconfirmedPrefix)) << t.value("error", "");
  }
  auto list = served_->get("/api/videos?id=" + a.id).json()["items"];
  ASSERT_EQ(list.size(), 2u);
  // The defaults are the opposite of what is expected for the two flags, so a field missing from
  // the reply fails the check as well.
  for (auto& v : list) {
    EXPECT_TRUE(v.value("unconfirmed", false));
    EXPECT_FALSE(v.value("published", true));
    EXPECT_EQ(v.value("unconfirmedBy", ""), a.id);
  }
  // An unconfirmed send is not counted until the user says it went out.
  EXPECT_EQ(app().store().Get(a.id)->published, 0);
  auto again = post("/api/video/publish", Json{{"accountId", a.id}, {"path", "v01"}});
  EXPECT_EQ(again.status, 409);
  // Still the two calls from the loop: the refused publish never reached the page flow.
  EXPECT_EQ(calledAccounts().size(), 2u);

  // "后台已发出": into the ledger, counted for the account that sent it.
  EXPECT_EQ(post("/api/video/confirm", Json{{"accountId", a.id}, {"path", "v01"}}).status, 200);
  // The second confirmation is refused because the first has settled the video; accepting it could
  // count one send twice.
  EXPECT_EQ(post("/api/video/confirm", Json{{"accountId", a.id}, {"path", "v01"}}).status, 400);
  // "重新发表": asked for explicitly, it goes out once more.
  {
    std::lock_guard lk(flow_.mu);
    // No outcome means success, so the next publish goes through.
    flow_.outcome = nullptr;
  }
  Json t = served_->runTask("/api/video/publish", Json{{"accountId", a.id}, {"path", "v02"}, {"again", true}}, 30s);
  EXPECT_EQ(t.value("result", ""), "已发表") << t.dump();
  // The third call is the repeat of v02; confirming v01 sent nothing.
  EXPECT_EQ(calledAccounts().size(), 3u);
  list = served_->get("/api/videos?id=" + a.id).json()["items"];
  for (auto& v : list) {
    EXPECT_TRUE(v.value("published", false));
    EXPECT_FALSE(v.value("unconfirmed", true));
  }
  // One from the confirmation of v01 and one from the repeat of v02.
  EXPECT_EQ(app().store().Get(a.id)->published, 2);
  // Settled: a new batch has nothing left to send.
  EXPECT_EQ(post("/api/video/batch", Json::object()).status, 400);
}

}  // namespace
