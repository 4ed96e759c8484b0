/*
 * Starts the daily batch and the daily flow check from a loop that compares the clock with the
 * stored times about once a second. A due time counts when it falls between the previous look and
 * this one and its day is not yet recorded as dealt with. A due batch then either starts or waits
 * for the live one, and later looks follow its task until the result can be recorded. The stored
 * dates are compared as strings, so localDate must give text that sorts in day order.
 */
#include "app/schedule.h"

#include <chrono>

#include <fmt/format.h>

#include "app/api_publish.h"
#include "app/app.h"
#include "app/flowcheck.h"
#include "batch/plan.h"

namespace lanwo::app {

using namespace std::chrono_literals;

namespace {

// Uses the given second only to pick the local calendar day. Gives nullopt when the text is not a
// clock time or localUnix finds no instant for it.
std::optional<Time> dueOn(const std::string& timeOfDay, int64_t someSecondOfDay) {
  int h = 0, m = 0;
  if (!batch::parseClock(timeOfDay, h, m)) return std::nullopt;
  const LocalParts p = localParts(someSecondOfDay);
  auto t = batch::localUnix(p.year, p.month, p.day, h, m);
  if (!t) return std::nullopt;
  return Time::fromUnix(*t).local();
}

std::string stamp(Time t) { return localMinuteStamp(t.unix()); }

}  // namespace

std::optional<Time> lastDueAt(const std::string& timeOfDay, Time now) {
  auto today = dueOn(timeOfDay, now.unix());
  if (!today) return std::nullopt;
  // With "09:00", a now of 08:30 gives yesterday's 09:00, and a now of exactly 09:00 gives
  // today's.
  if (*today <= now) return today;
  return dueOn(timeOfDay, now.unix() - 24 * 3600);
}

std::optional<Time> nextDueAt(const std::string& timeOfDay, Time now) {
  auto today = dueOn(timeOfDay, now.unix());
  if (!today) return std::nullopt;
  if (*today > now) return today;
  return dueOn(timeOfDay, now.unix() + 24 * 3600);
}

Json scheduleView(App& app, const mp::Schedule& s) {
  const Time now = app.now();
  const bool waiting = app.scheduler() && app.scheduler()->waiting();
  Json j = writeRecord(s, mp::scheduleMembers());
  // If today's 09:00 run is done and the time is moved to 18:00, the next due time is still today,
  // whose date equals lastDate. Searching again from one minute after it gives tomorrow's 18:00,
  // which agrees with tick refusing a second run on one day.
  auto next = s.on ? nextDueAt(s.time, now) : std::nullopt;
  // Today's run, once dealt with, is not the next one.
  if (next && localDate(next->unix()) == s.lastDate) next = nextDueAt(s.time, Time::fromUnix(next->unix() + 60));
  j["next"] = next ? stamp(*next) : "";
  j["waiting"] = waiting;
  return j;
}

void Scheduler::markSaved(mp::Schedule& s, Time now) {
  if (!s.on) return;
  auto due = lastDueAt(s.time, now);
  // Only ever moves the date forward. A time still ahead today makes yesterday the newest due day,
  // so today's run stays open.
  if (due && s.lastDate < localDate(due->unix())) s.lastDate = localDate(due->unix());
}

void Scheduler::markCheckSaved(mp::Schedule& s, Time now) {
  if (!s.checkOn) return;
  auto due = lastDueAt(s.checkTime, now);
  if (due && s.checkLastDate < localDate(due->unix())) s.checkLastDate = localDate(due->unix());
}

void Scheduler::checkTick(const mp::Schedule& s, Time prev, Time t) {
  if (!s.checkOn || s.checkIds.empty()) return;
  auto due = lastDueAt(s.checkTime, t);
  if (!due || !(prev < *due) || s.checkLastDate >= localDate(due->unix())) return;
  // The day is written before the checks start, and a failed write starts nothing. A refused start
  // below is therefore not tried again that day.
  auto saved = app_.store().UpdateSettings([&](mp::Settings& st) { st.schedule.checkLastDate = localDate(due->unix()); });
  if (!saved) {
    app_.logf("⚠ 定时巡检没有开始：记不下今天已巡检（{}）", saved.error().message());
    return;
  }
  CheckStart c = startFlowChecks(app_, s.checkIds);
  if (c.status != 200) {
    const std::string text = "定时巡检没有开始：" + c.error;
    app_.log("⚠ " + text);
    (void)app_.attention().note("check", text);
    return;
  }
  app_.logf("定时巡检已开始：{} 个号", s.checkIds.size());
}

Scheduler::Scheduler(App& app) : app_(app) {}

Scheduler::~Scheduler() { stop(); }

Time Scheduler::now() const { return app_.now(); }

void Scheduler::start() {
  auto [ctx, cancel] = Context::withCancel(app_.closing());
  ctx_ = ctx;
  cancel_ = cancel;
  const Time t = now();
  // Set before the loop thread exists. A due time at or before this moment can no longer fall
  // after prev_, so the loop will not start it.
  prev_ = t;
  // A run due while the program was closed.
  const mp::Schedule s = app_.store().Settings().schedule;
  if (s.on) {
    auto due = lastDueAt(s.time, t);
    // An empty lastDate means no day was ever recorded, so nothing is reported as missed.
    if (due && !s.lastDate.empty() && s.lastDate < localDate(due->unix())) {
      const std::string text =
          fmt::format("{} 的定时发布没有运行（当时程序没开着），没有补发；要发的话请手动开始批量发布", stamp(*due));
      app_.log("⚠ " + text);
      (void)app_.attention().note("schedule", text);
      auto saved = app_.store().UpdateSettings([&](mp::Settings& st) {
        st.schedule.lastDate = localDate(due->unix());
        st.schedule.lastAt = stamp(t);
        st.schedule.lastResult = "错过了（程序没开着），没有补发";
      });
      if (!saved) app_.logf("⚠ 记下定时发布的结果失败：{}", saved.error().message());
    }
  }
  thread_ = std::thread([this, ctx] { loop(ctx); });
}

void Scheduler::stop() {
  // Cancel before join: the loop ends when its sleep reports the cancelled context. Both tests let
  // stop run twice or without a start.
  if (cancel_) cancel_();
  if (thread_.joinable()) thread_.join();
}

void Scheduler::loop(const Ctx& ctx) {
  while (sleepFor(ctx, 1s)) {
    tick(now());
    looks_++;
  }
}

void Scheduler::record(const std::string& result, Time t) {
  auto saved = app_.store().UpdateSettings([&](mp::Settings& st) {
    st.schedule.lastAt = stamp(t);
    st.schedule.lastResult = result;
  });
  if (!saved) app_.logf("⚠ 记下定时发布的结果失败：{}", saved.error().message());
}

void Scheduler::tick(Time t) {
  const Time prev = prev_;
  prev_ = t;
  // The run started: its end is its result.
  if (!taskId_.empty()) {
    auto task = app_.tasks().Get(taskId_);
    if (task && task->status == "running") {
      checkTick(app_.store().Settings().schedule, prev, t);
      return;
    }
    // A task that is no longer found is recorded as ended, without a claim of success or failure.
    std::string result = !task ? "已结束" : task->status == "success" ? task->result : "失败：" + task->error;
    taskId_.clear();
    record(result, t);
    return;
  }
  const mp::Schedule s = app_.store().Settings().schedule;
  checkTick(s, prev, t);
  // Switching the schedule off also drops a run that was waiting.
  if (!s.on) {
    waiting_ = false;
    return;
  }
  if (waiting_) {
    // The settings were read in this look, so a run that waited starts with the options stored
    // now, not those at its due time.
    if (!app_.liveBatch().busy()) begin(s, t);
    return;
  }
  auto due = lastDueAt(s.time, t);
  // With looks at 08:59:59 and 09:00:00, a 09:00 run is due at the second. A long gap between
  // looks still catches it, because prev lies before the due time.
  if (!due || !(prev < *due) || s.lastDate >= localDate(due->unix())) return;
  // Today's run is dealt with from here on, whatever follows: written before anything starts.
  auto saved = app_.store().UpdateSettings([&](mp::Settings& st) {
    st.schedule.lastDate = localDate(due->unix());
    st.schedule.lastAt = stamp(t);
    st.schedule.lastResult = "开始";
  });
  if (!saved) {
    app_.logf("⚠ 定时发布没有开始：记不下今天已开始（{}），为免重复发布，今天不发", saved.error().message());
    return;
  }
  if (app_.liveBatch().busy()) {
    const std::string text = fmt::format("到了 {} 定时发布的时间，但已有批量任务在运行：等它结束后再开始", s.time);
    app_.log(text);
    (void)app_.attention().note("schedule", text);
    record("等前一个批量任务结束", t);
    // Said and recorded before the state view shows the run waiting.
    waiting_ = true;
    return;
  }
  begin(s, t);
}

void Scheduler::begin(const mp::Schedule& s, Time t) {
  waiting_ = false;
  batch::BatchRequest req;
  req.group = s.group;
  req.onlyUngrouped = s.onlyUngrouped;
  req.original = s.original;
  req.intervalMin = s.intervalMin;
  req.retry = s.retry;
  BatchStart b = startBatch(app_, req, s.dayCap);
  // The slot can be taken between the busy test and this start. The day is already recorded, so
  // waiting_ is what makes later looks try again.
  if (b.status == 409) {
    // Another start came first: wait for it as for any live batch.
    waiting_ = true;
    return;
  }
  if (b.status != 200) {
    const std::string text = "定时发布没有开始：" + b.error;
    app_.log("⚠ " + text);
    (void)app_.attention().note("schedule", text);
    record("没有开始：" + b.error, t);
    return;
  }
  app_.logf("定时发布已开始：{} 条", b.count);
  // From here on tick follows this task and starts no other batch until it has ended.
  taskId_ = b.taskId;
  record(fmt::format("进行中（{} 条）", b.count), t);
}

}  // namespace lanwo::app
