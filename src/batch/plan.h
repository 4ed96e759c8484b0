// Setting up a batch run from a request, and the plan of the run it would start. The start
// endpoint, the plan preview and the runner share this code, so the preview cannot promise
// another run than the one that follows.
//
// Thread-safety: free functions over the store, which locks itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timeutil.h"
#include "batch/queue.h"
#include "mp/store.h"
#include "mp/types.h"
#include "publish/rotation.h"

namespace lanwo::batch {

// The body of a batch start (and of its preview).
// "H:MM" or "HH:MM" into hour and minute; false when it is not a time of day.
bool parseClock(std::string_view s, int& h, int& m);
// The instant of a local calendar time; nullopt when the date does not exist.
std::optional<int64_t> localUnix(int y, int mo, int d, int h, int mi);

struct BatchRequest {
  std::string group;          // only accounts of this group; empty: any
  bool onlyUngrouped = false;  // only accounts without a group
  int64_t max = 0;             // at most this many videos; 0 or less: no limit
  std::optional<bool> original;  // absent: true
  bool dryRun = false;
  std::string startAt;         // see firstSendAt; empty: at once
  int64_t intervalMin = 0;     // 0 or less: no pause
  int64_t retry = 0;           // clamped to 0..5
};

// Reasons a video of the accounts' folders is left out of a run.
inline constexpr const char kReasonNoQuota[] = "额度已用完";
inline constexpr const char kReasonDisabled[] = "账号已停用";
inline constexpr const char kReasonPublished[] = "已发布过";
inline constexpr const char kReasonNotLoggedIn[] = "账号未登录";
// Sent once already with no confirmation: the user settles it in the video list first.
inline constexpr const char kReasonUnconfirmed[] = "已点发表，待确认";
inline constexpr const char kReasonOverMax[] = "超出本次条数";

struct LeftOut {
  mp::VideoItem item;
  std::string accountId, nickName;  // the account it was found with (for "已发布过": who published it)
  std::string reason;
};

// What a batch request sets up.
struct Setup {
  std::vector<mp::Account> accounts;  // the participating accounts, display order
  std::vector<BatchJob> jobs;         // run order
  std::vector<LeftOut> leftOut;       // only when asked for (planning)
  Time startAt;                       // the unset time: at once
  Duration interval{};
  int retry = 0;
  bool original = true;
  bool dryRun = false;
};

// The furthest ahead a run may be set to start, and its longest interval between videos.
// The runner waits with a nanosecond clock (some 292 years from 1970): a start in the 2300s
// or an interval of 153722868 minutes would wrap it around and start at once. The page's
// interval field goes to a day; a week leaves room for typed values.
inline constexpr int64_t kMaxStartAheadSec = 366LL * 24 * 3600;
inline constexpr int64_t kMaxIntervalMin = 7LL * 24 * 60;

// 0..5
int clampRetry(int64_t n);

// The start time of a text, against now: "" is the unset time (at once); "2026-11-18 09:30"
// (hour of one or two digits) is that local time, refused once past ("开始时间 %s 已经过去了");
// "9:30" is the next such local time of day (today, or tomorrow when today's lies before
// now); anything else fails with "看不懂的开始时间：%s（用 09:30 或 2026-11-18 09:30）".
Result<Time> firstSendAt(std::string_view text, Time now);

// Participating accounts, the jobs of their folders, the start time; errors carry the start
// endpoint's messages (all answered with 400). A start later than kMaxStartAheadSec after now
// ("开始时间 %s 太远了（最多排到一年以内）") and an interval above kMaxIntervalMin minutes
// ("每条间隔 %d 分钟太长了（最多 10080 分钟，即 7 天）") are refused here, the one place the
// start and the preview both go through. withLeftOut also lists the videos left out and
// why (scanning the folders of disabled and logged-out accounts of the group too).
Result<Setup> setupBatch(const mp::Store& store, const BatchRequest& req, Time now, bool withLeftOut);

// One planned video.
struct Planned {
  BatchJob job;
  mp::Account account;  // the account rotation gives it
  Time at;              // its earliest start
};
struct Plan {
  Time startAt;  // the start (now when the request asks for at once)
  std::vector<Planned> jobs;
  std::vector<LeftOut> leftOut;  // setup's, then the videos no account with quota can take
};

// The run of setup as the runner would make it when every publish succeeds at once: the same
// rotation, quotas counted down as recordAndCount counts them (not in a dry run), the videos
// after the first one without an account left out for quota. fresh reads the current records.
Plan planRun(const Setup& setup, const publish::AccountLookup& fresh, Time now);

// "MM-DD HH:MM" of a time in the local zone.
std::string localMonthMinute(Time t);

}  // namespace lanwo::batch
