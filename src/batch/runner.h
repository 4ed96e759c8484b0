// The batch runner: publishes the jobs of a run one after another at a start time and an
// interval, choosing each video's account by rotation and quota, retrying failures, and
// keeping the queue file of what is left.
//
// At most once: right before each attempt (after every wait, before every retry) a video
// whose publish key is in the ledger is skipped (with a log line) instead of published again,
// and the ledger entry is written before the queue is saved, so a process killed between a
// publish and the queue save never publishes a video twice when the queue is resumed. A send
// whose result is not known (publish::SentUnconfirmed) is never retried: the store keeps it
// as unconfirmed, it stays in the queue, and every later run skips it until the user says what
// happened; a run first asks the publish records about the unconfirmed videos of its queue
// and records those found.
//
// Stops: BatchOpts::stop ends the run between videos and a video before its send click; a
// video whose send was clicked runs to its outcome under the run's own context, which a
// second stop (or the program's end) ends at once, leaving the video unconfirmed.
//
// Thread-safety: runBatch runs on its task's thread and is the only writer of its queue
// object; the store locks itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/timeutil.h"
#include "batch/plan.h"
#include "batch/queue.h"
#include "mp/store.h"
#include "mp/types.h"
#include "mp/video.h"
#include "publish/pipeline.h"

namespace lanwo::batch {

// The boundaries of a run, replaceable by tests and benchmarks.
struct Seams {
  // The page flow of one video: publishOne with call (publish on, the run's originality, dry
  // run and after-send context).
  std::function<Status(const Ctx& ctx, const publish::PublishCall& call, const Logger& log, const mp::Account& acc,
                       const mp::VideoItem& item)>
      publish;
  // Claims a video (by publish key) for the length of its attempt; null when another task is
  // publishing it now (the run then leaves it in its queue). Unset: always granted.
  std::function<std::shared_ptr<void>(const std::string& key)> claim;
  // Whether the account's publish records list the title (the proof for a send left
  // unconfirmed). Unset: unknown, the video waits for the user.
  std::function<Result<bool>(const Ctx& ctx, const mp::Account& acc, const std::string& title)> checkRecords;
  // Told the publish key of each video that left the queue (published, or found in the
  // ledger).
  std::function<void(const std::string& key)> settled;
  // The wall clock; Time::now when unset.
  std::function<Time()> now;
  // An interruptible pause (the context's error when it ends early); sleepFor when unset.
  std::function<Status(const Ctx& ctx, Duration d)> sleep;
  // Told what the person at the machine should learn of the run even when away: "stopped"
  // (three failed videos in a row, or no account with quota left), "unconfirmed" (a send whose
  // outcome is not known), "finished" (the run's end with its counts; not after a stop by
  // the user). Unset: nothing is told beyond the log.
  std::function<void(const std::string& kind, const std::string& text)> notice;
};

// The options of one run.
struct BatchOpts {
  std::vector<BatchJob> Jobs;       // run order
  std::vector<mp::Account> Accts;   // the run's accounts as set up (folders matter); not empty
  bool Original = true;
  bool DryRun = false;
  Duration Interval{};              // 0 or less: no pause
  int Retry = 0;                    // extra attempts per video
  // At most this many videos per account and local day (by the seams' clock), counted in the
  // ledger (so every publish of the day counts, and a restart changes nothing); 0: no cap.
  int64_t DayCap = 0;
  Time NextAt;                      // the unset time: no wait is due
  std::optional<BatchQueue> Queue;  // none for a dry run
  std::string QueuePath;            // where Queue is saved
  // The first stop ("当前这条发完就停"): a child of the run's context, or none (the run's
  // context only). See the stops above.
  Ctx stop;
};

// The options of a run of the setup (setupBatch's answer): its jobs, accounts, originality,
// dry run, interval, retries and start time; no queue and no cap.
BatchOpts runOptions(const Setup& setup);

// Pause between the attempts of one video.
inline constexpr Duration kRetryPause = std::chrono::seconds(5);
// Longest single sleep of a scheduled wait (a clock change is seen within it).
inline constexpr Duration kMaxWaitStep = std::chrono::seconds(30);

// The task body. Always succeeds with "完成：成功 %d 条，失败 %d 条" or, when stopped,
// "已停止：成功 %d 条，失败 %d 条"; either followed by "，待确认 %d 条" when sends were left
// unconfirmed.
std::string runBatch(const Ctx& ctx, const Logger& log, BatchOpts opts, mp::Store& store, const Seams& seams);

// Waits until at (by seams' clock), in steps of at most kMaxWaitStep; the context's error
// when stopped.
Status waitUntil(const Ctx& ctx, Time at, const Seams& seams);

// The batch runner's text for a pause between videos: "%.1f 小时" from one hour, "%d 秒"
// under a minute, else "%d 分钟" (truncated). (The flows' waits are told by console::waitText.)
std::string pauseText(Duration d);

}  // namespace lanwo::batch
