// The daily run ("每天定时发布"): each day at the stored time of day, the batch of the stored
// options starts as if the user had pressed start.
//
// At most once a day: the day is written into the settings (Schedule::lastDate) before the
// run is started, so a crash or a restart right after never starts it twice. One live batch:
// a due run that finds a batch live says so and waits for it to end, then starts. A run due
// while the program was closed is reported at the next start (an alert and the last result),
// never started late without the user.
//
// The daily flow check runs the same way at its own time (Schedule::checkTime, checkLastDate),
// on the accounts chosen for it; a check due while a batch is live is left for the next day
// (the check would share the batch's browsers), and one due while the program was closed is not
// run late.
//
// Its clock is the App's seams' (tests move it); it looks at it about once a second.
//
// Thread-safety: start and stop from one thread (the program's start and end); the loop runs
// on its own thread.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/json.h"
#include "base/timeutil.h"
#include "mp/types.h"

namespace lanwo::app {

class App;

// The instant of the newest due time of the schedule's time of day at or before now (today's
// or yesterday's), or the next one after now; nullopt when the time is not a time of day.
std::optional<Time> lastDueAt(const std::string& timeOfDay, Time now);
std::optional<Time> nextDueAt(const std::string& timeOfDay, Time now);

// What /api/schedule and the state view show of the schedule: the stored members, and "next"
// ("2006-01-02 15:04", empty when off, by the App's clock) and "waiting" (a due run of the
// App's scheduler waits for a live batch).
Json scheduleView(App& app, const mp::Schedule& s);

class Scheduler {
 public:
  explicit Scheduler(App& app);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Reports a run missed while the program was closed, then starts the loop.
  void start();
  void stop();
  // A due run waits for a live batch to end.
  bool waiting() const { return waiting_.load(); }
  // Looks at the clock taken so far (a test waits for a few to see that nothing happened).
  uint64_t looks() const { return looks_.load(); }
  // The schedule was saved by the user: a time already past today counts as dealt with (the
  // first run is the next due one).
  static void markSaved(mp::Schedule& s, Time now);
  // The same for the daily check's time.
  static void markCheckSaved(mp::Schedule& s, Time now);

 private:
  void loop(const Ctx& ctx);
  void tick(Time now);
  void begin(const mp::Schedule& s, Time now);
  void checkTick(const mp::Schedule& s, Time prev, Time now);
  void record(const std::string& result, Time now);
  Time now() const;

  App& app_;
  Ctx ctx_;
  CancelFn cancel_;
  std::thread thread_;
  std::atomic<bool> waiting_{false};
  std::atomic<uint64_t> looks_{0};
  std::string taskId_;  // the run started, while it runs (loop thread only)
  Time prev_;           // the clock at the previous look (loop thread only)
};

}  // namespace lanwo::app
