// Background tasks: every action that takes longer than a request runs as a task on a thread
// of its own, with a cancellable context and a task log, and the front end lists, polls and
// stops tasks through /api/task, /api/tasks and /api/task/stop.
//
// Thread-safety: every method may be called from any thread. The manager's reader-writer lock
// guards the table, the retained list and the counter; each task's own mutex guards that
// task's members. The manager lock is always released before a task mutex is taken, and no
// lock is held while a task function or a cancel function runs.
//
// The manager keeps the newest kMaxTasks tasks and forgets older ones, but only once they have
// finished: a running task stays listed and can be stopped however many tasks start and end
// after it (the list grows beyond kMaxTasks while more than that run).
//
// No task thread outlives the manager: the destructor asks every running task to stop
// and joins every thread, however long a task takes to notice, so a task
// function may use whatever its owner destroys after the manager. A thread whose function has
// ended is joined by the next Start or by the destructor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/timeutil.h"
#include "platform/shared_mutex.h"

namespace lanwo::app {

// A copy of one task, as the API shows it.
struct Task {
  std::string id;
  std::string kind;
  std::string title;
  std::string status;  // "running", "success" or "failed"
  std::vector<LogLine> logs;
  std::string result;
  std::string error;
  Time startedAt;
  Time endedAt;  // the unset time while running
};

// The JSON form, members in their documented order; logs is always a list.
Json taskJSON(const Task& t);

// A task function: gets the task's context and its log, answers a result text or an error.
using TaskFn = std::function<Result<std::string>(const Ctx& ctx, const Logger& log)>;

class TaskManager {
 public:
  // Finished tasks beyond this many (counting the running ones) are forgotten, oldest first.
  static constexpr size_t kMaxTasks = 50;
  static constexpr size_t kMaxLogLines = 2000;

  // Every task's context is a child of parent: ending it stops every task, running or new.
  explicit TaskManager(Ctx parent = Context::background());
  ~TaskManager();
  TaskManager(const TaskManager&) = delete;
  TaskManager& operator=(const TaskManager&) = delete;

  // Starts fn on a thread of its own and answers the new task's id ("t1", "t2", ...) at once.
  std::string Start(const std::string& kind, const std::string& title, TaskFn fn);
  // True when a running task was asked to stop (its status changes when its function returns).
  bool Cancel(const std::string& id);
  // Asks every running task to stop and waits for them to end, at most bound; true when none
  // runs any more.
  bool StopAll(Duration bound);
  std::optional<Task> Get(const std::string& id) const;
  // All retained tasks (every running one among them), newest first.
  std::vector<Task> Recent() const;
  // The JSON text of one task, as taskJSON would write it. Finished tasks never change, so
  // their text is made once and shared; the state view joins these texts.
  std::optional<std::shared_ptr<const std::string>> GetJSON(const std::string& id) const;
  // The JSON texts of all retained tasks, newest first.
  std::vector<std::shared_ptr<const std::string>> RecentJSON() const;

  // A number that changes whenever anything Recent shows changes: a task started or
  // forgotten, a log line, a task's end.
  uint64_t Version() const { return version_.load(std::memory_order_acquire); }

  // Number of task functions still running.
  int Running() const;
  // Waits until no task function runs, or until the time point; true when none runs.
  bool WaitIdle(Clock::time_point until) const;

  struct Record;  // one task and its mutex

 private:
  std::shared_ptr<Record> find(const std::string& id) const;
  // Forgets the oldest finished tasks while more than kMaxTasks are listed; running ones
  // stay. Requires mu_ held exclusively (reads each record's atomic running flag, never a
  // task mutex).
  void trimLocked();
  // Called by a task's thread once its function has returned and its captures are released.
  void ended(uint64_t seq);
  // Joins the threads whose functions have returned.
  void reap();

  const Ctx parent_;
  mutable platform::SharedMutex mu_;
  std::map<std::string, std::shared_ptr<Record>> table_;  // guarded by mu_
  std::vector<std::string> order_;                          // guarded by mu_, oldest first
  uint64_t seq_ = 0;                                        // guarded by mu_
  // Moved on after each change, with the lock that guards the change still held.
  std::atomic<uint64_t> version_{0};

  // The threads; runMu_ is never held together with mu_ or a task mutex.
  mutable std::mutex runMu_;
  mutable std::condition_variable runCv_;
  int running_ = 0;                                   // guarded by runMu_
  // By task number (the id's digits):
  std::map<uint64_t, CancelFn> live_;         // guarded by runMu_: cancels of running tasks
  std::map<uint64_t, std::thread> threads_;   // guarded by runMu_: threads of running tasks
  std::vector<std::thread> finished_;         // guarded by runMu_: ended, not yet joined
};

}  // namespace lanwo::app
