/*
 * Turns a batch request into a list of videos to publish, then works out which account takes each
 * one and when. setupBatch picks the accounts, scans their folders, drops videos already sent,
 * applies the limit and checks the timing. planRun takes that Setup and plays the rotation through
 * on copies of the account records, so planning changes nothing in the store. Both collect the
 * videos they pass over as LeftOut entries with a reason, setupBatch only when asked to. The time
 * parsers at the top serve the start time of the request.
 */
#include "batch/plan.h"

#include <chrono>
#include <ctime>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/localtime.h"
#include "base/text.h"
#include "publish/video.h"

namespace lanwo::batch {

namespace {

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
// Expects text that digits has accepted; the callers here pass four digits at most, so v cannot
// overflow.
int num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// Both conditions must hold, so asking for a named group and for ungrouped accounts at once
// matches none.
bool groupMatches(const mp::Account& a, const BatchRequest& req) {
  if (req.onlyUngrouped && !a.group.empty()) return false;
  if (!req.group.empty() && a.group != req.group) return false;
  return true;
}

}  // namespace

// Minutes need two digits, so "9:5" is refused. h and m may already be written when the answer is
// false, as for "24:00", so use them only on true.
bool parseClock(std::string_view s, int& h, int& m) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view hs = s.substr(0, colon), ms = s.substr(colon + 1);
  if (hs.size() < 1 || hs.size() > 2 || ms.size() != 2 || !digits(hs) || !digits(ms)) return false;
  h = num(hs);
  m = num(ms);
  return h < 24 && m < 60;
}

std::optional<int64_t> localUnix(int y, int mo, int d, int h, int mi) {
  using namespace std::chrono;
  // The date is checked before the conversion, so February 30 gives nullopt and does not depend on
  // how the conversion treats it.
  if (!year_month_day{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}}.ok())
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  int64_t t = 0;
  if (!sys::localToUnix(tm, t)) return std::nullopt;
  return t;
}



// Clamps before narrowing to int, so a huge request value becomes 5 and cannot wrap.
int clampRetry(int64_t n) { return static_cast<int>(n < 0 ? 0 : n > 5 ? 5 : n); }

Result<Time> firstSendAt(std::string_view text, Time now) {
  const std::string s = trimSpace(text);
  if (s.empty()) return Time();
  int h = 0, mi = 0;
  // "2026-11-18 09:30"
  if (s.size() >= 15 && s[4] == '-' && s[7] == '-' && s[10] == ' ' && digits(std::string_view(s).substr(0, 4)) &&
      digits(std::string_view(s).substr(5, 2)) && digits(std::string_view(s).substr(8, 2)) &&
      parseClock(std::string_view(s).substr(11), h, mi)) {
    auto t = localUnix(num(std::string_view(s).substr(0, 4)), num(std::string_view(s).substr(5, 2)),
                       num(std::string_view(s).substr(8, 2)), h, mi);
    // A well-formed date that does not exist falls through to the error at the end.
    if (t) {
      Time at = Time::fromUnix(*t).local();
      if (at < now) return Err(fmt::format("开始时间 {} 已经过去了", s));
      return at;
    }
  } else if (parseClock(s, h, mi)) {
    const LocalParts p = localParts(now.unix());
    if (auto t = localUnix(p.year, p.month, p.day, h, mi)) {
      Time at = Time::fromUnix(*t).local();
      // Only a strictly earlier time moves on. now carries seconds, so at 09:30:20 the text "9:30"
      // already means the next day.
      if (at < now) at = Time::fromUnix(*t + 24 * 3600).local();
      return at;
    }
  }
  return Err(fmt::format("看不懂的开始时间：{}（用 09:30 或 2026-11-18 09:30）", s));
}

Result<Setup> setupBatch(const mp::Store& store, const BatchRequest& req, Time now, bool withLeftOut) {
  Setup out;
  std::vector<mp::Account> outside;  // of the group, but disabled or logged out
  for (auto& a : store.Accounts()) {
    if (!groupMatches(a, req)) continue;
    if (!a.disabled && a.valid)
      out.accounts.push_back(std::move(a));
    else
      outside.push_back(std::move(a));
  }
  if (out.accounts.empty()) return Err("没有被勾选参与发布的公众号（或该分组下没有可用账号）");

  // Shared by all scans, so a video reached through several accounts' folders is taken up once, by
  // the first of them.
  std::set<std::string> seen;
  std::vector<std::string> scanFailures;
  auto scan = [&](const mp::Account& a, const char* reason) {
    const std::string dir = trimSpace(a.videoDir);
    if (dir.empty()) return;
    auto items = mp::ScanVideoDir(dir);
    if (!items) {
      // A folder that cannot be read does not stop the batch; the failure is reported only if no
      // job is left at all.
      if (!reason) scanFailures.push_back(fmt::format("{}: {}", a.Display(), items.error().message()));
      return;
    }
    for (auto& it : *items) {
      if (!seen.insert(it.Path).second) continue;
      // Sent videos are sorted out before reason is looked at, so one found in a disabled
      // account's folder is still listed as published, under the account that published it.
      if (auto info = store.PublishedInfo(publish::publishKey(it))) {
        if (withLeftOut) out.leftOut.push_back(LeftOut{std::move(it), info->accountId, info->nickName, kReasonPublished});
        continue;
      }
      if (auto sent = store.UnconfirmedInfo(publish::publishKey(it))) {
        if (withLeftOut) out.leftOut.push_back(LeftOut{std::move(it), sent->accountId, sent->nickName, kReasonUnconfirmed});
        continue;
      }
      if (reason) {
        out.leftOut.push_back(LeftOut{std::move(it), a.id, a.Display(), reason});
        continue;
      }
      out.jobs.push_back(BatchJob{std::move(it), dir});
    }
  };
  // Participating accounts go first: a folder they share with a disabled account then yields jobs,
  // and the later scan finds those paths already seen.
  for (const auto& a : out.accounts) scan(a, nullptr);
  if (withLeftOut)
    for (const auto& a : outside) scan(a, a.disabled ? kReasonDisabled : kReasonNotLoggedIn);

  if (out.jobs.empty()) {
    std::string msg = "没有待发布的素材（素材都已发过，或素材目录为空）";
    if (!scanFailures.empty()) msg += "；扫描失败：" + join(scanFailures, "；");
    return Err(msg);
  }
  // The limit counts only publishable videos, in run order: with max 3 and 5 jobs, indexes 3 and 4
  // are left out. They have to be listed before the resize below drops them.
  if (req.max > 0 && static_cast<size_t>(req.max) < out.jobs.size()) {
    if (withLeftOut) {
      for (size_t i = static_cast<size_t>(req.max); i < out.jobs.size(); i++) {
        const BatchJob& j = out.jobs[i];
        const mp::Account* owner = nullptr;
        for (const auto& a : out.accounts)
          if (trimSpace(a.videoDir) == j.dir) {
            owner = &a;
            break;
          }
        out.leftOut.push_back(LeftOut{j.item, owner ? owner->id : "", owner ? owner->Display() : "", kReasonOverMax});
      }
    }
    out.jobs.resize(static_cast<size_t>(req.max));
  }
  LW_TRY(out.startAt, firstSendAt(req.startAt, now));
  if (!out.startAt.isZero() && out.startAt.unix() - now.unix() > kMaxStartAheadSec)
    return Err(fmt::format("开始时间 {} 太远了（最多排到一年以内）", trimSpace(req.startAt)));
  if (req.intervalMin > kMaxIntervalMin)
    return Err(fmt::format("每条间隔 {} 分钟太长了（最多 {} 分钟，即 7 天）", req.intervalMin, kMaxIntervalMin));
  out.original = req.original.value_or(true);
  out.retry = clampRetry(req.retry);
  out.interval = std::chrono::minutes(req.intervalMin > 0 ? req.intervalMin : 0);
  out.dryRun = req.dryRun;
  return out;
}

Plan planRun(const Setup& setup, const publish::AccountLookup& fresh, Time now) {
  Plan plan;
  plan.startAt = setup.startAt.isZero() ? now : setup.startAt;
  // The records as the run will find them, counted down as it publishes.
  std::map<std::string, std::optional<mp::Account>> sim;
  // Fetches each record on first use and answers from the copy afterwards, so the rotation sees
  // the counts raised below and not the unchanged stored ones.
  publish::AccountLookup simulated = [&](const std::string& id) -> std::optional<mp::Account> {
    auto it = sim.find(id);
    if (it == sim.end()) it = sim.emplace(id, fresh(id)).first;
    return it->second;
  };
  size_t r = 0;
  // Offsets in seconds and nanoseconds apart: many videos times a long interval would leave
  // the range of one nanosecond count.
  const int64_t stepNs = setup.interval.count();
  // For a step of 1.5 s these are 1 and 500000000. The fourth video (i = 3) gets 3 s plus
  // 1500000000 ns, and the division below carries that to 4.5 s, before the start's own
  // nanoseconds are added.
  const int64_t stepSec = stepNs / 1000000000LL, stepRem = stepNs % 1000000000LL;
  for (size_t i = 0; i < setup.jobs.size(); i++) {
    const BatchJob& job = setup.jobs[i];
    auto pick = publish::pickBatchAccount(simulated, setup.accounts, r, job.dir);
    if (!pick) {
      // The run ends here: this video and every later one stay unpublished.
      for (size_t k = i; k < setup.jobs.size(); k++) {
        const BatchJob& j = setup.jobs[k];
        const mp::Account* owner = nullptr;
        for (const auto& a : setup.accounts)
          if (!a.videoDir.empty() && publish::sameFolderText(a.videoDir, j.dir)) {
            owner = &a;
            break;
          }
        plan.leftOut.push_back(LeftOut{j.item, owner ? owner->id : "", owner ? owner->Display() : "", kReasonNoQuota});
      }
      break;
    }
    // The rotation goes on from where this pick left it, so picks must be made in job order.
    r = pick->next;
    const int64_t ns = plan.startAt.nanos() + static_cast<int64_t>(i) * stepRem;
    Time at = Time::fromUnix(plan.startAt.unix() + static_cast<int64_t>(i) * stepSec + ns / 1000000000LL,
                             static_cast<int32_t>(ns % 1000000000LL), plan.startAt.offset());
    if (!setup.dryRun) {
      // Indexing adds an empty record for an id not looked up before, hence the test before
      // counting.
      auto& rec = sim[pick->account.id];
      if (rec) rec->published++;
    }
    plan.jobs.push_back(Planned{job, pick->account, at});
  }
  // The quota entries are already in plan.leftOut, so the list is rebuilt to put those of setup in
  // front.
  std::vector<LeftOut> all = setup.leftOut;
  all.insert(all.end(), plan.leftOut.begin(), plan.leftOut.end());
  plan.leftOut = std::move(all);
  return plan;
}

// Uses the machine's zone, whatever offset t carries.
std::string localMonthMinute(Time t) {
  const LocalParts p = localParts(t.unix());
  return fmt::format("{:02}-{:02} {:02}:{:02}", p.month, p.day, p.hour, p.minute);
}

}  // namespace lanwo::batch
