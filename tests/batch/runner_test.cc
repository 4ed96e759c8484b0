// The batch runner with the page flow replaced through its seam and a fake wall clock: the
// rotation, the quota and three-failure stops, retries, the schedule, stopping, dry runs,
// the queue it keeps and the ledger it writes.
#include <gtest/gtest.h>

#include <thread>

#include "support/ledger.h"
#include "batch/fixture.h"
#include "batch/plan.h"
#include "batch/queue.h"
#include "batch/runner.h"
#include "publish/pipeline.h"
#include "publish/sent.h"
#include "publish/video.h"
#include "support/wait.h"

using namespace lanwo;
using namespace lanwo::batchtest;
using namespace std::chrono_literals;

namespace {

// The options a run of every job of the world's participating accounts would get.
batch::BatchOpts optsFor(World& w, batch::BatchRequest req = {}) {
  auto setup = batch::setupBatch(*w.store, req, w.clock.now(), false);
  EXPECT_TRUE(setup) << (setup ? "" : setup.error().message());
  if (!setup) return batch::BatchOpts{};
  batch::BatchOpts o = batch::runOptions(*setup);
  if (!o.DryRun) {
    o.Queue = batch::newQueue(w.clock.now(), o.Interval, o.Original, o.Jobs, o.Accts);
    o.QueuePath = batch::queuePath(w.store->dataDir());
    EXPECT_TRUE(batch::saveQueue(o.QueuePath, *o.Queue));
  }
  return o;
}

std::string run(World& w, batch::BatchOpts o, const Ctx& ctx = Context::background()) {
  return batch::runBatch(ctx, w.logger(), std::move(o), *w.store, w.seams());
}

std::vector<std::string> accountsOf(const std::vector<Publish>& ps) {
  std::vector<std::string> out;
  for (auto& p : ps) out.push_back(p.accountId);
  return out;
}

size_t queued(World& w) {
  auto q = batch::loadQueue(batch::queuePath(w.store->dataDir()), nullptr);
  return q ? q->items.size() : 0;
}

TEST(Runner, ThreeAccountsSharingAFolderTakeTurns) {
  World w;
  auto a = w.account("A", "shared"), b = w.account("B", "shared"), c = w.account("C", "shared");
  auto files = w.videos("shared", 6);
  EXPECT_EQ(run(w, optsFor(w)), "完成：成功 6 条，失败 0 条");
  auto ps = w.published();
  EXPECT_EQ(accountsOf(ps), (std::vector<std::string>{a.id, b.id, c.id, a.id, b.id, c.id}));
  // The ledger holds each video under the account that published it.
  auto items = mp::ScanVideoDir(w.folderPath("shared"));
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 6u);
  for (size_t i = 0; i < 6; i++) {
    auto info = w.store->PublishedInfo(publish::publishKey((*items)[i]));
    ASSERT_TRUE(info) << i;
    EXPECT_EQ(info->accountId, ps[i].accountId);
    EXPECT_EQ(ps[i].path, files[i]);
  }
  EXPECT_EQ(w.store->Get(a.id)->published, 2);
  // Nothing left: the queue file is gone.
  EXPECT_FALSE(std::filesystem::exists(batch::queuePath(w.store->dataDir())));
}

TEST(Runner, AccountsWithOwnFoldersPublishTheirOwn) {
  World w;
  auto a = w.account("A", "fa"), b = w.account("B", "fb");
  w.videos("fa", 2, "a");
  w.videos("fb", 3, "b");
  EXPECT_EQ(run(w, optsFor(w)), "完成：成功 5 条，失败 0 条");
  for (auto& p : w.published()) {
    const bool inA = p.path.find("/fa/") != std::string::npos;
    EXPECT_EQ(p.accountId, inA ? a.id : b.id) << p.path;
  }
  EXPECT_EQ(accountsOf(w.published()), (std::vector<std::string>{a.id, a.id, b.id, b.id, b.id}));
}

TEST(Runner, ThreeFailuresBeforeAnySuccessStopTheRun) {
  World w;
  w.account("A", "f");
  w.videos("f", 5);
  w.outcome = [](const Ctx&, const mp::Account&, const mp::VideoItem&) -> Status { return Err("上传失败"); };
  EXPECT_EQ(run(w, optsFor(w)), "完成：成功 0 条，失败 3 条");
  EXPECT_EQ(w.published().size(), 3u);
  EXPECT_TRUE(w.logged("连续失败 3 条，先停下来检查"));
  EXPECT_TRUE(w.logged("⚠ 这条最终失败：上传失败"));
  EXPECT_TRUE(w.logged("还有 5 条没发完，已保存进度，下次可以继续"));
  EXPECT_EQ(queued(w), 5u);
  EXPECT_TRUE(w.store->PublishedList().empty());
}

TEST(Runner, AfterOneSuccessFailuresNeverStopTheRun) {
  World w;
  w.account("A", "f");
  w.videos("f", 6);
  int n = 0;
  w.outcome = [&n](const Ctx&, const mp::Account&, const mp::VideoItem&) -> Status {
    return n++ == 0 ? Status() : Status(Err("上传失败"));
  };
  EXPECT_EQ(run(w, optsFor(w)), "完成：成功 1 条，失败 5 条");
  EXPECT_EQ(w.published().size(), 6u);
  EXPECT_EQ(queued(w), 5u);
}

TEST(Runner, RetriesMoveToTheNextAccountAfterAPause) {
  World w;
  auto a = w.account("A", "f"), b = w.account("B", "f"), c = w.account("C", "f");
  w.videos("f", 2);
  int n = 0;
  w.outcome = [&n](const Ctx&, const mp::Account&, const mp::VideoItem&) -> Status {
    return ++n <= 2 ? Status(Err("网络错误")) : Status();
  };
  batch::BatchRequest req;
  req.retry = 9;  // clamped to 5
  auto o = optsFor(w, req);
  EXPECT_EQ(o.Retry, 5);
  EXPECT_EQ(run(w, std::move(o)), "完成：成功 2 条，失败 0 条");
  // First video: A fails, B fails, C publishes; the second goes on from A.
  EXPECT_EQ(accountsOf(w.published()), (std::vector<std::string>{a.id, b.id, c.id, a.id}));
  EXPECT_TRUE(w.logged("⚠ 失败：网络错误；5 秒后重试（第 1/5 次）"));
  EXPECT_TRUE(w.logged("⚠ 失败：网络错误；5 秒后重试（第 2/5 次）"));
  EXPECT_EQ(w.clock.slept(), 10s);
  EXPECT_EQ(w.store->PublishedInfo(publish::publishKey(*mp::ScanVideoDir(w.folderPath("f"))->begin()))->accountId,
            c.id);
}

TEST(Runner, QuotaRunsOutAndTheRestStaysQueued) {
  World w;
  auto a = w.account("A", "f", 2);
  w.videos("f", 5);
  EXPECT_EQ(run(w, optsFor(w)), "完成：成功 2 条，失败 0 条");
  EXPECT_EQ(w.published().size(), 2u);
  EXPECT_TRUE(w.logged("没有还有额度的公众号了，剩下的 3 条不再发"));
  EXPECT_TRUE(w.logged("「A」已发满（2/2）"));
  EXPECT_EQ(queued(w), 3u);
  EXPECT_EQ(w.store->Get(a.id)->published, 2);
}

TEST(Runner, DryRunWritesNothing) {
  World w;
  auto a = w.account("A", "f");
  w.videos("f", 3);
  batch::BatchRequest req;
  req.dryRun = true;
  auto o = optsFor(w, req);
  EXPECT_FALSE(o.Queue.has_value());
  EXPECT_EQ(run(w, std::move(o)), "完成：成功 3 条，失败 0 条");
  EXPECT_EQ(w.published().size(), 3u);
  EXPECT_TRUE(w.store->PublishedList().empty());
  EXPECT_EQ(w.store->Get(a.id)->published, 0);
  EXPECT_FALSE(std::filesystem::exists(batch::queuePath(w.store->dataDir())));
}

TEST(Runner, MaxCutsTheRun) {
  World w;
  w.account("A", "f");
  w.videos("f", 10);
  batch::BatchRequest req;
  req.max = 3;
  auto o = optsFor(w, req);
  EXPECT_EQ(o.Jobs.size(), 3u);
  EXPECT_EQ(o.Queue->total, 3);
  EXPECT_EQ(run(w, std::move(o)), "完成：成功 3 条，失败 0 条");
}

TEST(Runner, StartTimeAndIntervalFollowTheClock) {
  World w;
  w.account("A", "f");
  w.videos("f", 3);
  const Time t0 = w.clock.now();
  std::vector<int64_t> at;
  w.outcome = [&](const Ctx&, const mp::Account&, const mp::VideoItem&) -> Status {
    at.push_back(w.clock.now().unix() - t0.unix());
    return Ok();
  };
  batch::BatchRequest req;
  req.intervalMin = 5;
  auto o = optsFor(w, req);
  o.NextAt = Time::fromUnix(t0.unix() + 600).local();  // ten minutes on
  EXPECT_EQ(run(w, std::move(o)), "完成：成功 3 条，失败 0 条");
  EXPECT_EQ(at, (std::vector<int64_t>{600, 900, 1200}));
  EXPECT_TRUE(w.logged("发布节奏：每 5 分钟 一条"));
  EXPECT_TRUE(w.logged("下一条排在 " + batch::localMonthMinute(Time::fromUnix(t0.unix() + 600)) + "（还有 10 分钟）"));
}

TEST(Runner, AStopDuringTheWaitEndsTheRunAtOnceAndKeepsTheQueue) {
  World w;
  w.account("A", "f");
  w.videos("f", 2);
  auto o = optsFor(w);
  o.NextAt = Time::fromUnix(Time::now().unix() + 3600);
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::string result;
  batch::Seams s = w.seams();
  s.now = [] { return Time::now(); };
  s.sleep = [](const Ctx& c, Duration d) { return sleepFor(c, d); };
  std::atomic<bool> waiting{false};
  auto logger = [&](const std::string& l) {
    if (l.starts_with("下一条排在")) waiting = true;
  };
  std::thread t([&] { result = batch::runBatch(ctx, logger, std::move(o), *w.store, s); });
  ASSERT_TRUE(lanwo::testing::waitUntil([&] { return waiting.load(); }, 10s));
  cancel();
  t.join();  // a wait of an hour would show as a hang here
  EXPECT_EQ(result, "已停止：成功 0 条，失败 0 条");
  EXPECT_TRUE(w.published().empty());
  EXPECT_EQ(queued(w), 2u);
}

TEST(Runner, AStopIsSeenBeforeTheNextVideo) {
  World w;
  w.account("A", "f");
  w.videos("f", 4);
  auto [ctx, cancel] = Context::withCancel(Context::background());
  w.outcome = [&, cancel = cancel](const Ctx&, const mp::Account&, const mp::VideoItem&) -> Status {
    cancel();  // the user stops while the first video is being published
    return Ok();
  };
  EXPECT_EQ(run(w, optsFor(w), ctx), "已停止：成功 1 条，失败 0 条");
  EXPECT_EQ(w.published().size(), 1u);
  EXPECT_TRUE(w.logged("已手动停止（成功 1 条，失败 0 条）"));
  EXPECT_EQ(queued(w), 3u);
}

// A process killed after a publish but before its queue save leaves a queue that still
// names the video; the ledger already has it, so a resumed run must not publish it again.
TEST(Runner, AVideoAlreadyInTheLedgerIsSkippedNotPublishedAgain) {
  World w;
  auto a = w.account("A", "f");
  w.videos("f", 3);
  auto o = optsFor(w);
  ASSERT_TRUE(lanwo::testing::markPublishedElsewhere(*w.store, a, o.Jobs[0].item, Time::now()));
  EXPECT_EQ(run(w, std::move(o)), "完成：成功 2 条，失败 0 条");
  auto ps = w.published();
  ASSERT_EQ(ps.size(), 2u);
  auto items = *mp::ScanVideoDir(w.folderPath("f"));
  EXPECT_EQ(ps[0].path, items[1].Path);
  EXPECT_EQ(ps[1].path, items[2].Path);
  EXPECT_TRUE(w.logged("《" + items[0].Title + "》已记录在发布台账里，跳过，不重复发布"));
  EXPECT_FALSE(std::filesystem::exists(batch::queuePath(w.store->dataDir())));
}

// The ledger entry is written before the queue is saved: when the page flow of the second
// video runs, the first is in the ledger and out of the queue file.
TEST(Runner, LedgerIsWrittenBeforeTheQueueMovesOn) {
  World w;
  w.account("A", "f");
  w.videos("f", 2);
  auto items = *mp::ScanVideoDir(w.folderPath("f"));
  bool checked = false;
  w.outcome = [&](const Ctx&, const mp::Account&, const mp::VideoItem& item) -> Status {
    if (item.Path == items[1].Path) {
      checked = true;
      EXPECT_TRUE(w.store->IsPublished(publish::publishKey(items[0])));
      EXPECT_EQ(queued(w), 1u);
    }
    return Ok();
  };
  EXPECT_EQ(run(w, optsFor(w)), "完成：成功 2 条，失败 0 条");
  EXPECT_TRUE(checked);
}

TEST(Runner, ThePlanIsTheRun) {
  struct Case {
    const char* name;
    std::vector<int64_t> limits;  // per account, one shared folder
    int videos;
    bool dryRun;
  };
  const Case cases[] = {
      {"no limits", {0, 0, 0}, 6, false},
      {"mixed limits", {1, 0, 2}, 7, false},
      {"quota runs out", {1, 1}, 4, false},
      {"dry run does not count", {1, 1}, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    for (size_t i = 0; i < c.limits.size(); i++) w.account(std::string(1, char('A' + i)), "f", c.limits[i]);
    w.videos("f", c.videos);
    batch::BatchRequest req;
    req.dryRun = c.dryRun;
    req.intervalMin = 2;
    auto setup = batch::setupBatch(*w.store, req, w.clock.now(), true);
    ASSERT_TRUE(setup);
    auto plan = batch::planRun(*setup, [&](const std::string& id) { return w.store->Get(id); }, w.clock.now());
    const Time t0 = w.clock.now();
    std::vector<std::pair<std::string, int64_t>> ran;
    w.outcome = [&](const Ctx&, const mp::Account& a, const mp::VideoItem&) -> Status {
      ran.emplace_back(a.id, w.clock.now().unix() - t0.unix());
      return Ok();
    };
    run(w, optsFor(w, req));
    auto ps = w.published();
    ASSERT_EQ(plan.jobs.size(), ps.size());
    for (size_t i = 0; i < ps.size(); i++) {
      EXPECT_EQ(plan.jobs[i].account.id, ps[i].accountId) << i;
      EXPECT_EQ(plan.jobs[i].job.item.Path, ps[i].path) << i;
      EXPECT_EQ(plan.jobs[i].at.unix() - t0.unix(), ran[i].second) << i;
    }
    size_t noQuota = 0;
    for (auto& l : plan.leftOut) noQuota += l.reason == std::string("额度已用完");
    EXPECT_EQ(noQuota + ps.size(), static_cast<size_t>(c.videos));
  }
}

}  // namespace

// ---- at most once ----

namespace {

batch::BatchRequest retrying(int64_t n) {
  batch::BatchRequest r;
  r.retry = n;
  return r;
}

Status sentButUnknown() { return Err(publish::sentUnconfirmed(Error("已点发表，但无法确认结果"))); }

}  // namespace

// A send whose result is not known is its own outcome: not retried, not a failure that stops
// the run, kept in the queue and in the store until the records or the user settle it.
TEST(Runner, ASendLeftUnconfirmedIsNeverRetriedAndWaitsForTheRecordsOrTheUser) {
  World w;
  auto a = w.account("A", "f");
  w.videos("f", 4);
  auto items = *mp::ScanVideoDir(w.folderPath("f"));
  w.outcome = [](const Ctx&, const mp::Account&, const mp::VideoItem&) { return sentButUnknown(); };
  auto o = optsFor(w, retrying(2));
  ASSERT_EQ(o.Retry, 2);
  EXPECT_EQ(run(w, std::move(o)), "完成：成功 0 条，失败 0 条，待确认 4 条");
  ASSERT_EQ(w.published().size(), 4u);  // one attempt each, no retry, no stop after three
  for (const auto& it : items) {
    auto sent = w.store->UnconfirmedInfo(publish::publishKey(it));
    ASSERT_TRUE(sent) << it.Path;
    EXPECT_EQ(sent->accountId, a.id);
    EXPECT_FALSE(w.store->IsPublished(publish::publishKey(it)));
  }
  EXPECT_EQ(queued(w), 4u);

  // The resumed queue: the records know the first two; the others wait for the user.
  auto q = batch::loadQueue(batch::queuePath(w.store->dataDir()), nullptr);
  ASSERT_TRUE(q);
  batch::BatchOpts resumed;
  resumed.Jobs = q->items;
  resumed.Accts = {*w.store->Get(a.id)};
  resumed.Retry = 2;
  resumed.QueuePath = batch::queuePath(w.store->dataDir());
  resumed.Queue = std::move(*q);
  batch::Seams s = w.seams();
  std::vector<std::string> asked;
  s.checkRecords = [&](const Ctx&, const mp::Account& acc, const std::string& title) -> Result<bool> {
    EXPECT_EQ(acc.id, a.id);
    asked.push_back(title);
    return title == items[0].Title || title == items[1].Title;
  };
  EXPECT_EQ(batch::runBatch(Context::background(), w.logger(), std::move(resumed), *w.store, s),
            "完成：成功 0 条，失败 0 条");
  EXPECT_EQ(asked.size(), 4u);
  EXPECT_EQ(w.published().size(), 4u);  // nothing sent again
  EXPECT_TRUE(w.store->IsPublished(publish::publishKey(items[0])));
  EXPECT_TRUE(w.store->IsPublished(publish::publishKey(items[1])));
  EXPECT_FALSE(w.store->UnconfirmedInfo(publish::publishKey(items[0])));
  EXPECT_TRUE(w.store->UnconfirmedInfo(publish::publishKey(items[2])));
  EXPECT_EQ(w.store->Get(a.id)->published, 2);
  EXPECT_EQ(queued(w), 2u);
  EXPECT_TRUE(w.logged("《" + items[0].Title + "》上次已点发表但没确认，发表记录里有这条，已记入台账"));
  // A new batch leaves the unconfirmed ones out, and says why in its preview.
  auto setup = batch::setupBatch(*w.store, {}, w.clock.now(), true);
  ASSERT_FALSE(setup);  // nothing left to publish
}

// The ledger is asked right before every attempt, after every wait: a video published by
// someone else while the run waited for its time or between two attempts is not sent again.
TEST(Runner, TheLedgerIsCheckedRightBeforeEachAttempt) {
  for (const char* when : {"during the wait for its time", "during the retry pause"}) {
    SCOPED_TRACE(when);
    World w;
    auto a = w.account("A", "f");
    w.videos("f", 1);
    auto items = *mp::ScanVideoDir(w.folderPath("f"));
    const bool wait = std::string(when) == "during the wait for its time";
    auto o = optsFor(w, retrying(1));
    if (wait) {
      o.NextAt = Time::fromUnix(w.clock.now().unix() + 600);
    } else {
      w.outcome = [](const Ctx&, const mp::Account&, const mp::VideoItem&) { return Status(Err("上传失败")); };
    }
    batch::Seams s = w.seams();
    auto sleep = s.sleep;
    s.sleep = [&, sleep](const Ctx& ctx, Duration d) -> Status {
      // A single publish of the same video finishes meanwhile.
      if (!w.store->IsPublished(publish::publishKey(items[0]))) {
        publish::recordAndCount(*w.store, publish::publishKey(items[0]), publish::ledgerEntry(a, items[0], w.clock.now()),
                                false, nullptr);
      }
      return sleep(ctx, d);
    };
    // Published elsewhere: neither this run's success nor its failure.
    EXPECT_EQ(batch::runBatch(Context::background(), w.logger(), std::move(o), *w.store, s), "完成：成功 0 条，失败 0 条");
    EXPECT_EQ(w.published().size(), wait ? 0u : 1u);
    EXPECT_TRUE(w.logged("《" + items[0].Title + "》已记录在发布台账里，跳过，不重复发布"));
    EXPECT_EQ(queued(w), 0u);
  }
}

// A video another task is publishing right now is left in the queue, not sent beside it.
TEST(Runner, AVideoClaimedElsewhereStaysQueued) {
  World w;
  w.account("A", "f");
  w.videos("f", 2);
  auto items = *mp::ScanVideoDir(w.folderPath("f"));
  batch::Seams s = w.seams();
  s.claim = [&](const std::string& key) -> std::shared_ptr<void> {
    if (key == publish::publishKey(items[0])) return nullptr;
    return std::make_shared<int>(0);
  };
  EXPECT_EQ(batch::runBatch(Context::background(), w.logger(), optsFor(w), *w.store, s), "完成：成功 1 条，失败 0 条");
  ASSERT_EQ(w.published().size(), 1u);
  EXPECT_EQ(w.published()[0].path, items[1].Path);
  EXPECT_EQ(queued(w), 1u);
}

// "当前这条发完就停": the first stop ends a video before its send click and lets a sent one run
// to its outcome; a second stop ends it at once and leaves it unconfirmed.
TEST(Runner, AFirstStopLetsASentVideoFinishASecondEndsItUnconfirmed) {
  struct Case {
    const char* name;
    bool sent;         // the stops come after the send click
    bool secondStop;
    const char* result;
    size_t published;  // in the ledger
    size_t left;       // in the queue
    bool unconfirmed;
  };
  const Case cases[] = {
      {"first stop before the send click", false, false, "已停止：成功 0 条，失败 0 条", 0, 3, false},
      {"first stop after the send click", true, false, "已停止：成功 1 条，失败 0 条", 1, 2, false},
      {"second stop after the send click", true, true, "已停止：成功 0 条，失败 0 条，待确认 1 条", 0, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.account("A", "f");
    w.videos("f", 3);
    auto items = *mp::ScanVideoDir(w.folderPath("f"));
    auto [run, stopAtOnce] = Context::withCancel(Context::background());
    auto [gentle, stopGently] = Context::withCancel(run);
    w.outcome = [&, stopGently = stopGently, stopAtOnce = stopAtOnce](const Ctx& ctx, const mp::Account&,
                                                                        const mp::VideoItem&) -> Status {
      Ctx after;
      {
        std::lock_guard lk(w.mu);
        after = w.lastCall.afterSend;
      }
      EXPECT_TRUE(after);
      if (!c.sent) {
        stopGently();
        return ctx->check();  // the flow checks its context right before the click
      }
      LW_CHECK(ctx->check());
      // Clicked; the stops come while the result is awaited.
      stopGently();
      if (c.secondStop) stopAtOnce();
      EXPECT_TRUE(ctx->done());
      if (auto st = sleepFor(after, 1ms); !st) return Err(publish::sentUnconfirmed(st.error()));
      return Ok();
    };
    auto o = optsFor(w, retrying(2));
    o.stop = gentle;
    EXPECT_EQ(batch::runBatch(run, w.logger(), std::move(o), *w.store, w.seams()), c.result);
    EXPECT_EQ(w.published().size(), 1u);
    size_t inLedger = 0;
    for (const auto& it : items) inLedger += w.store->IsPublished(publish::publishKey(it));
    EXPECT_EQ(inLedger, c.published);
    EXPECT_EQ(queued(w), c.left);
    EXPECT_EQ(w.store->UnconfirmedInfo(publish::publishKey(items[0])).has_value(), c.unconfirmed);
  }
}

namespace {

// The day's cap counts the day's ledger entries of each account: one video of the day sent
// by any run counts, yesterday's do not, and a store opened again from its file (the program
// restarted) counts the same.
TEST(RunnerDayCap, EachAccountStopsAtItsDaysCapAcrossAReopen) {
  World w;
  auto a = w.account("A", "f"), b = w.account("B", "f");
  // A published one today already and one yesterday; B nothing.
  const Time now = w.clock.now();
  ASSERT_TRUE(w.store->RecordPublish("earlier-today", mp::LedgerEntry{a.id, "A", "早上那条", "", localMinuteStamp(now.unix() - 60)}, a.id));
  ASSERT_TRUE(w.store->RecordPublish("yesterday", mp::LedgerEntry{a.id, "A", "昨天那条", "", localMinuteStamp(now.unix() - 24 * 3600)}, a.id));
  w.videos("f", 5);
  batch::BatchOpts o = optsFor(w);
  o.DayCap = 2;
  EXPECT_EQ(run(w, std::move(o)), "完成：成功 3 条，失败 0 条");
  // A: one more (2 today); B: two.
  EXPECT_EQ(accountsOf(w.published()), (std::vector<std::string>{a.id, b.id, b.id}));
  EXPECT_TRUE(w.logged("没有还有额度的公众号了（含每个号每天最多 2 条），剩下的 2 条不再发"));

  // The program again, on the same folder: the cap still holds today, and a new day frees it.
  const std::string data = w.store->dataDir();
  w.store.reset();
  auto reopened = mp::Store::OpenStore(data);
  ASSERT_TRUE(reopened);
  w.store = std::move(*reopened);
  {
    std::lock_guard lk(w.mu);
    w.calls.clear();
  }
  o = optsFor(w);
  o.DayCap = 2;
  EXPECT_EQ(run(w, std::move(o)), "完成：成功 0 条，失败 0 条");
  EXPECT_TRUE(w.published().empty());
  w.clock.advance(std::chrono::hours(24));
  o = optsFor(w);
  o.DayCap = 2;
  EXPECT_EQ(run(w, std::move(o)), "完成：成功 2 条，失败 0 条");
}

// What the person away from the machine is told: a stop by failures or by quota, a send left
// unconfirmed, the end with its counts; nothing at a stop they made themselves.
TEST(RunnerNotice, StopsUnconfirmedSendsAndTheEndAreTold) {
  struct Case {
    std::string name;
    int videos;
    std::function<Status(int)> outcome;  // by call number
    int64_t limit;
    std::vector<std::string> kinds;
    std::string textPart;
  };
  const std::vector<Case> cases = {
      {"finished", 2, nullptr, 0, {"finished"}, "批量发布完成：成功 2 条，失败 0 条"},
      {"faults", 4, [](int) { return Status(Err("上传失败")); }, 0, {"stopped"}, "连续失败 3 条（最后一条：上传失败）"},
      {"quota", 3, nullptr, 1, {"stopped"}, "没有还有额度的公众号了，剩下的 2 条没发（成功 1 条，失败 0 条）"},
      {"unconfirmed", 2,
       [](int n) { return n == 0 ? Status(Err(publish::sentUnconfirmed(Error("发表后页面没回应")))) : Status(); }, 0,
       {"unconfirmed", "finished"}, "已点发表但没能确认是否发出"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.account("A", "f", c.limit);
    w.videos("f", c.videos);
    int calls = 0;
    if (c.outcome)
      w.outcome = [&](const Ctx&, const mp::Account&, const mp::VideoItem&) { return c.outcome(calls++); };
    std::vector<std::pair<std::string, std::string>> told;
    batch::Seams s = w.seams();
    s.notice = [&](const std::string& kind, const std::string& text) { told.emplace_back(kind, text); };
    (void)batch::runBatch(Context::background(), w.logger(), optsFor(w), *w.store, s);
    std::vector<std::string> kinds;
    for (auto& [k, t] : told) kinds.push_back(k);
    EXPECT_EQ(kinds, c.kinds);
    ASSERT_FALSE(told.empty());
    EXPECT_NE(told.front().second.find(c.textPart), std::string::npos) << told.front().second;
  }
  // A stop by the user is not news to them.
  World w;
  w.account("A", "f");
  w.videos("f", 2);
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  std::vector<std::string> told;
  batch::Seams s = w.seams();
  s.notice = [&](const std::string& kind, const std::string&) { told.push_back(kind); };
  batch::BatchOpts o = optsFor(w);
  o.stop = ctx;
  EXPECT_EQ(batch::runBatch(Context::background(), w.logger(), std::move(o), *w.store, s), "已停止：成功 0 条，失败 0 条");
  EXPECT_TRUE(told.empty());
}

}  // namespace
