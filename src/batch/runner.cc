/*
 * Carries a batch run from its setup to the closing count text. Unless it is a dry run, runBatch
 * first settles sends that are still unconfirmed, then takes the jobs in order: wait for NextAt,
 * pick an account, publish, retry or record. The store's ledger decides what may still be sent,
 * while the queue file only remembers what is left, so the ledger is written before the queue is
 * saved. Waits, the day cap and recorded times all read the clock through Seams, which keeps them
 * consistent under a replaced clock.
 */
#include "batch/runner.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "batch/plan.h"
#include "publish/pipeline.h"
#include "publish/rotation.h"
#include "publish/sent.h"
#include "publish/video.h"

namespace lanwo::batch {

using namespace std::chrono_literals;

namespace {

Time nowOf(const Seams& s) { return s.now ? s.now() : Time::now(); }
Status pause(const Ctx& ctx, Duration d, const Seams& s) { return s.sleep ? s.sleep(ctx, d) : sleepFor(ctx, d); }

Duration between(Time from, Time to) { return Duration(to.unixNano() - from.unixNano()); }
Time plus(Time t, Duration d) {
  const int64_t ns = t.unixNano() + d.count();
  int64_t sec = ns / 1000000000LL, nsec = ns % 1000000000LL;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 ns gives
  // sec 0 and nsec -1, which becomes sec -1 and nsec 999999999.
  if (nsec < 0) {
    nsec += 1000000000LL;
    sec--;
  }
  return Time::fromUnix(sec, static_cast<int32_t>(nsec), t.offset());
}

}  // namespace

// The start time becomes the first NextAt, so a scheduled start and the later intervals go through
// the same wait in runBatch.
BatchOpts runOptions(const Setup& setup) {
  BatchOpts o;
  o.Jobs = setup.jobs;
  o.Accts = setup.accounts;
  o.Original = setup.original;
  o.DryRun = setup.dryRun;
  o.Interval = setup.interval;
  o.Retry = setup.retry;
  o.NextAt = setup.startAt;
  return o;
}

std::string pauseText(Duration d) {
  using namespace std::chrono;
  // Hours keep one decimal and the smaller units truncate: 90 minutes reads as 1.5 hours, 90
  // seconds as 1 minute.
  if (d >= 1h) return fmt::format("{:.1f} 小时", duration<double, std::ratio<3600>>(d).count());
  if (d < 60s) return fmt::format("{} 秒", duration_cast<seconds>(d).count());
  return fmt::format("{} 分钟", duration_cast<minutes>(d).count());
}

Status waitUntil(const Ctx& ctx, Time at, const Seams& seams) {
  for (;;) {
    LW_CHECK(ctx->check());
    // The clock is read again after every step instead of counting down once, so a changed clock
    // moves the end of the wait. With 70 seconds left the steps are 30, 30 and 10; a time already
    // past returns at once.
    const Duration left = between(nowOf(seams), at);
    if (left <= Duration::zero()) return Ok();
    LW_CHECK(pause(ctx, std::min(left, kMaxWaitStep), seams));
  }
}

namespace {

// The unconfirmed sends of the queue, asked of the publish records before the run: those found
// go into the ledger and leave the queue; the others wait for the user.
void settleUnconfirmed(const Ctx& ctx, const Logger& log, const std::vector<BatchJob>& jobs, mp::Store& store,
                       const Seams& seams, const std::function<void(const BatchJob&)>& done) {
  for (const auto& job : jobs) {
    const std::string key = publish::publishKey(job.item);
    auto sent = store.UnconfirmedInfo(key);
    if (!sent || store.IsPublished(key)) continue;
    auto acc = store.Get(sent->accountId);
    // Stays false when the account is gone, checkRecords is unset or the stop has come; the video
    // then remains in the queue for the user.
    Result<bool> found = false;
    if (acc && seams.checkRecords && !ctx->done()) found = seams.checkRecords(ctx, *acc, job.item.Title);
    if (found && *found) {
      auto rec = store.RecordPublish(key, *sent, sent->accountId);
      if (!rec) say(log, fmt::format("记录发布台账失败：{}", rec.error().message()));
      say(log, fmt::format("《{}》上次已点发表但没确认，发表记录里有这条，已记入台账", job.item.Title));
      done(job);
      continue;
    }
    const std::string why = !found ? "查发表记录失败：" + found.error().message() : "发表记录里没找到这条";
    say(log, fmt::format("《{}》上次已点发表但没确认（{}），留给你在视频列表里确认（「后台已发出」或「重新发表」），这次不发",
                         job.item.Title, why));
  }
}

}  // namespace

std::string runBatch(const Ctx& ctx, const Logger& log, BatchOpts o, mp::Store& store, const Seams& seams) {
  int ok = 0, fail = 0, unconfirmed = 0;
  bool stopped = false, stoppedByFaults = false;
  size_t r = 0;
  const size_t n = o.Jobs.size();
  // The first stop; the run's own context is the second.
  const Ctx stop = o.stop ? o.stop : ctx;

  say(log, fmt::format("参与发布的公众号：{} 个", o.Accts.size()));
  for (const auto& a : o.Accts) {
    const int64_t left = publish::quotaLeft(a);
    if (left < 0)
      say(log, fmt::format("  · {}（不限条数）", a.Display()));
    else
      say(log, fmt::format("  · {}（剩余 {} 条）", a.Display(), left));
  }
  say(log, fmt::format("待发布素材：{} 条", n));
  if (o.Interval > Duration::zero()) say(log, fmt::format("发布节奏：每 {} 一条", pauseText(o.Interval)));
  if (o.Retry > 0) say(log, fmt::format("失败自动重试：{} 次", o.Retry));
  if (o.DayCap > 0) say(log, fmt::format("每个号每天最多发：{} 条", o.DayCap));

  std::optional<QueueFile> queue;
  // The queue is a separate copy from o.Jobs, so markDone can shrink it while the loops still hold
  // references into o.Jobs.
  if (o.Queue) queue.emplace(o.QueuePath, std::move(*o.Queue));
  // Takes a video off the queue and saves at once. The settled seam is told even when the run has
  // no queue, and an empty path keeps the queue in memory only. A failed save is only logged,
  // because a resumed run skips videos found in the ledger.
  auto done = [&](const BatchJob& job) {
    if (seams.settled) seams.settled(publish::publishKey(job.item));
    if (!queue) return;
    queue->markDone(job.item.Path);
    if (queue->path().empty()) return;
    if (auto st = queue->save(); !st) say(log, "⚠ 保存批量任务进度失败：" + st.error().message());
  };
  auto counts = [&] {
    std::string s = fmt::format("成功 {} 条，失败 {} 条", ok, fail);
    if (unconfirmed > 0) s += fmt::format("，待确认 {} 条", unconfirmed);
    return s;
  };

  // An account that has had its day's videos counts as one without quota.
  const publish::AccountLookup dayLookup = [&](const std::string& id) -> std::optional<mp::Account> {
    auto a = store.Get(id);
    if (!a || o.DayCap <= 0) return a;
    // Counts the ledger entries of this account whose time text begins with today's local date, so
    // it relies on both using the same date format. The count is made afresh at each lookup, so a
    // run that passes midnight starts the new day at zero.
    const std::string today = localDate(nowOf(seams).unix());
    int64_t n = 0;
    for (const auto& e : store.PublishedList())
      if (e.accountId == id && e.at.starts_with(today)) n++;
    if (n >= o.DayCap) return std::nullopt;
    return a;
  };
  auto notice = [&](const char* kind, const std::string& text) {
    if (seams.notice) seams.notice(kind, text);
  };

  if (!o.DryRun) settleUnconfirmed(stop, log, o.Jobs, store, seams, done);

  for (size_t i = 1; i <= n && !o.Accts.empty(); i++) {
    const BatchJob& job = o.Jobs[i - 1];
    const std::string key = publish::publishKey(job.item);
    if (stop->done()) {
      say(log, fmt::format("已手动停止（{}）", counts()));
      stopped = true;
      break;
    }
    if (!o.NextAt.isZero()) {
      const Duration left = between(nowOf(seams), o.NextAt);
      if (left > 15s) say(log, fmt::format("下一条排在 {}（还有 {}）", localMonthMinute(o.NextAt), pauseText(left)));
      if (!waitUntil(stop, o.NextAt, seams)) {
        say(log, fmt::format("已停止（{}）", counts()));
        stopped = true;
        break;
      }
    }

    std::optional<mp::Account> used;
    std::optional<Error> lastErr;
    // At most one of these is set when the attempt loop ends, and never together with used. With
    // all of them false and used empty, the attempts ran out and the video failed.
    bool noQuota = false, skipped = false, sentUnknown = false, halted = false;
    for (int attempt = 1; attempt <= o.Retry + 1; attempt++) {
      // Right before each attempt: whatever published this video meanwhile (a single publish
      // during the wait, another run) is seen here.
      if (!o.DryRun && store.IsPublished(key)) {
        say(log, fmt::format("《{}》已记录在发布台账里，跳过，不重复发布", job.item.Title));
        done(job);
        skipped = true;
        break;
      }
      if (!o.DryRun && store.UnconfirmedInfo(key)) {
        say(log, fmt::format("《{}》已点过发表但结果待确认，不自动重发，留给你确认", job.item.Title));
        skipped = true;
        break;
      }
      // The claim lasts to the end of this pass of the loop, through MarkUnconfirmed and the retry
      // pause. Without the seam a dummy pointer stands for a granted claim, since null means
      // refused.
      std::shared_ptr<void> claim = seams.claim ? seams.claim(key) : std::make_shared<int>(0);
      if (!claim) {
        say(log, fmt::format("《{}》正在由别的任务发布，这次跳过，留在队列里", job.item.Title));
        skipped = true;
        break;
      }
      auto pick = publish::pickBatchAccount(dayLookup, o.Accts, r, job.dir);
      if (!pick) {
        noQuota = true;
        break;
      }
      say(log, fmt::format("—— [{}/{}] 《{}》→ {}", i, n, job.item.Title, pick->account.Display()));
      // The rotation moves on even if the publish then fails, so a retry starts its search from
      // the new position.
      r = pick->next;
      publish::PublishCall call;
      call.original = o.Original;
      call.dryRun = o.DryRun;
      // The flow gets stop as its context, but what follows the send click runs under ctx, so the
      // first stop does not cut off a video already sent.
      call.afterSend = ctx;
      Status st = seams.publish ? seams.publish(stop, call, log, pick->account, job.item) : Status(Err("没有发布流程"));
      if (st) {
        used = std::move(pick->account);
        lastErr.reset();
        break;
      }
      lastErr = st.error();
      // Tested before the stop and the retry: a send that may have gone out must be marked in the
      // store even when the run is being stopped, and must not reach another attempt.
      if (publish::isSentUnconfirmed(st.error())) {
        // Never again without the user's word.
        sentUnknown = true;
        const mp::LedgerEntry sent{pick->account.id, pick->account.Display(), job.item.Title, "",
                                   localMinuteStamp(nowOf(seams).unix())};
        if (!o.DryRun) {
          if (auto m = store.MarkUnconfirmed(key, sent); !m)
            say(log, fmt::format("⚠ 记下待确认失败：{}", m.error().message()));
        }
        break;
      }
      if (stop->done()) {
        halted = true;
        break;
      }
      // With Retry 2 there are three attempts, and the pause comes after the first and second
      // only.
      if (attempt <= o.Retry) {
        say(log, fmt::format("⚠ 失败：{}；5 秒后重试（第 {}/{} 次）", st.error().message(), attempt, o.Retry));
        if (!pause(stop, kRetryPause, seams)) {
          halted = true;
          break;
        }
      }
    }

    if (noQuota) {
      // The current video counts as left over: stopping at video 4 of 10 reports 7.
      say(log, fmt::format("没有还有额度的公众号了{}，剩下的 {} 条不再发",
                           o.DayCap > 0 ? fmt::format("（含每个号每天最多 {} 条）", o.DayCap) : "", n - i + 1));
      notice("stopped", fmt::format("批量发布停下了：没有还有额度的公众号了，剩下的 {} 条没发（{}）", n - i + 1, counts()));
      stoppedByFaults = true;
      break;
    }
    // Skipping bypasses the NextAt update below, so a skipped video costs no interval and the next
    // one is tried right away.
    if (skipped) continue;
    if (halted) {
      say(log, fmt::format("已手动停止（这条没有发出：{}；{}）", lastErr ? lastErr->message() : std::string(), counts()));
      stopped = true;
      break;
    }
    if (sentUnknown) {
      unconfirmed++;
      say(log, fmt::format("⚠ 这条待确认：{}", lastErr ? lastErr->message() : std::string()));
      say(log, "   不会自动重发；请到公众号后台看一眼，再在视频列表里点「后台已发出」或「重新发表」");
      notice("unconfirmed", fmt::format("《{}》已点发表但没能确认是否发出（{}）：请到公众号后台看一眼，再在视频列表里点「后台已发出」或「重新发表」",
                                        job.item.Title, lastErr ? lastErr->message() : std::string()));
    } else if (!used) {
      say(log, fmt::format("⚠ 这条最终失败：{}", lastErr ? lastErr->message() : std::string()));
      fail++;
      // Applies only while nothing has succeeded: after one success, failures are still counted
      // but no longer end the run.
      if (ok == 0 && fail >= 3) {
        say(log, fmt::format("连续失败 {} 条，先停下来检查", fail));
        notice("stopped", fmt::format("批量发布停下了：连续失败 {} 条（最后一条：{}），请检查", fail,
                                      lastErr ? lastErr->message() : std::string()));
        stoppedByFaults = true;
        break;
      }
    } else {
      if (!o.DryRun) {
        // The ledger first: from here on a resumed run skips this video even when the
        // process dies before the queue is saved.
        // The count goes with the entry, in the same save.
        publish::recordAndCount(store, publish::publishKey(job.item), publish::ledgerEntry(*used, job.item, nowOf(seams)),
                                true, log);
        done(job);
      }
      ok++;
    }
    // Measured from the end of this video, not from its planned time, so a slow publish shifts the
    // later ones. Failed and unconfirmed videos use up an interval too.
    if (o.Interval > Duration::zero()) o.NextAt = plus(nowOf(seams), o.Interval);
  }

  if (queue) {
    if (!queue->queue().items.empty())
      say(log, fmt::format("还有 {} 条没发完，已保存进度，下次可以继续", queue->queue().items.size()));
    else if (!queue->path().empty())
      // The file holds no job now, so one left behind resumes nothing.
      if (auto st = clearQueue(queue->path()); !st) say(log, "⚠ " + st.error().message());
  }
  // A stop by the user returns before the finished notice. A stop for faults has already sent its
  // own notice, yet still returns the completed form of the text.
  if (stopped) return "已停止：" + counts();
  if (!stoppedByFaults && !o.DryRun) notice("finished", "批量发布完成：" + counts());
  return "完成：" + counts();
}

}  // namespace lanwo::batch
