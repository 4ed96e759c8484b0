#include "batch/runner.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "batch/plan.h"
#include "publish/pipeline.h"
#include "publish/rotation.h"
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
  if (nsec < 0) {
    nsec += 1000000000LL;
    sec--;
  }
  return Time::fromUnix(sec, static_cast<int32_t>(nsec), t.offset());
}

}  // namespace

std::string roundDur(Duration d) {
  using namespace std::chrono;
  if (d >= 1h) return fmt::format("{:.1f} 小时", duration<double, std::ratio<3600>>(d).count());
  if (d < 60s) return fmt::format("{} 秒", duration_cast<seconds>(d).count());
  return fmt::format("{} 分钟", duration_cast<minutes>(d).count());
}

Status waitUntil(const Ctx& ctx, Time at, const Seams& seams) {
  for (;;) {
    LW_CHECK(ctx->check());
    const Duration left = between(nowOf(seams), at);
    if (left <= Duration::zero()) return Ok();
    LW_CHECK(pause(ctx, std::min(left, kMaxWaitStep), seams));
  }
}

std::string runBatch(const Ctx& ctx, const Logger& log, BatchOpts o, mp::Store& store, const Seams& seams) {
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  int ok = 0, fail = 0;
  bool stopped = false;
  size_t r = 0;
  const size_t n = o.Jobs.size();

  say(fmt::format("参与发布的公众号：{} 个", o.Accts.size()));
  for (const auto& a : o.Accts) {
    const int64_t left = publish::quotaLeft(a);
    if (left < 0)
      say(fmt::format("  · {}（不限条数）", a.Display()));
    else
      say(fmt::format("  · {}（剩余 {} 条）", a.Display(), left));
  }
  say(fmt::format("待发布素材：{} 条", n));
  if (o.Interval > Duration::zero()) say(fmt::format("发布节奏：每 {} 一条", roundDur(o.Interval)));
  if (o.Retry > 0) say(fmt::format("失败自动重试：{} 次", o.Retry));

  std::optional<QueueFile> queue;
  if (o.Queue) queue.emplace(o.QueuePath, std::move(*o.Queue));
  auto done = [&](const std::string& path) {
    if (!queue) return;
    queue->markDone(path);
    if (!queue->path().empty()) (void)queue->save();
  };

  for (size_t i = 1; i <= n && !o.Accts.empty(); i++) {
    const BatchJob& job = o.Jobs[i - 1];
    if (ctx->done()) {
      say(fmt::format("已手动停止（成功 {} 条，失败 {} 条）", ok, fail));
      stopped = true;
      break;
    }
    // Published already (a run killed after the publish, before its queue was saved).
    if (!o.DryRun && store.IsPublished(publish::publishKey(job.item))) {
      say(fmt::format("《{}》已记录在发布台账里，跳过，不重复发布", job.item.Title));
      done(job.item.Path);
      continue;
    }
    if (!o.NextAt.isZero()) {
      const Duration left = between(nowOf(seams), o.NextAt);
      if (left > 15s) say(fmt::format("下一条排在 {}（还有 {}）", localMonthMinute(o.NextAt), roundDur(left)));
      if (!waitUntil(ctx, o.NextAt, seams)) {
        say(fmt::format("已停止（成功 {} 条，失败 {} 条）", ok, fail));
        stopped = true;
        break;
      }
    }

    std::optional<mp::Account> used;
    std::optional<Error> lastErr;
    bool noQuota = false;
    for (int attempt = 1; attempt <= o.Retry + 1; attempt++) {
      auto pick = publish::pickBatchAccount(store, o.Accts, r, job.dir);
      if (!pick) {
        noQuota = true;
        break;
      }
      say(fmt::format("—— [{}/{}] 《{}》→ {}", i, n, job.item.Title, pick->account.Display()));
      r = pick->next;
      Status st = seams.publish ? seams.publish(ctx, o.Original, o.DryRun, log, pick->account, job.item)
                                : Status(Err("没有发布流程"));
      if (st) {
        used = std::move(pick->account);
        lastErr.reset();
        break;
      }
      lastErr = st.error();
      if (attempt <= o.Retry) {
        say(fmt::format("⚠ 失败：{}；5 秒后重试（第 {}/{} 次）", st.error().message(), attempt, o.Retry));
        if (!pause(ctx, kRetryPause, seams)) break;  // stopped: no further attempt
      }
    }

    if (noQuota) {
      say(fmt::format("没有还有额度的公众号了，剩下的 {} 条不再发", n - i + 1));
      break;
    }
    if (!used) {
      say(fmt::format("⚠ 这条最终失败：{}", lastErr ? lastErr->message() : std::string()));
      fail++;
      if (ok == 0 && fail >= 3) {
        say(fmt::format("连续失败 {} 条，先停下来检查", fail));
        break;
      }
    } else {
      if (!o.DryRun) {
        // The ledger first: from here on a resumed run skips this video even when the
        // process dies before the queue is saved.
        // The count goes with the entry, in the same save.
        auto rec = publish::recordPublish(store, *used, job.item, nowOf(seams));
        if (!rec) say(fmt::format("记录发布台账失败（不影响本次发布）：{}", rec.error().message()));
        // A failed save keeps the change in memory: the notices go by the account as held.
        if (auto counted = rec ? *rec : store.Get(used->id)) publish::afterCounted(store, *counted, true, log);
        done(job.item.Path);
      }
      ok++;
    }
    if (o.Interval > Duration::zero()) o.NextAt = plus(nowOf(seams), o.Interval);
  }

  if (queue) {
    if (!queue->queue().items.empty())
      say(fmt::format("还有 {} 条没发完，已保存进度，下次可以继续", queue->queue().items.size()));
    else if (!queue->path().empty())
      clearQueue(queue->path());
  }
  if (stopped) return fmt::format("已停止：成功 {} 条，失败 {} 条", ok, fail);
  return fmt::format("完成：成功 {} 条，失败 {} 条", ok, fail);
}

}  // namespace lanwo::batch
