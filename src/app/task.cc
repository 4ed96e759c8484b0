#include "app/task.h"

#include <deque>
#include <exception>
#include <thread>

#include <fmt/format.h>

namespace lanwo::app {

struct TaskManager::Record {
  mutable std::mutex mu;
  Task task;                                   // guarded by mu
  // Each log line's JSON text, made when the line is added, beside task.logs: a poll of a
  // running task joins them instead of encoding the whole log again while the task waits to
  // add its next line.
  std::deque<std::string> lineTexts;           // guarded by mu
  CancelFn cancel;                             // guarded by mu
  std::shared_ptr<const std::string> cached;   // guarded by mu; set once the task has ended
  // False once the task has ended (set with mu held, read without it): the manager decides
  // what to trim under its own lock, which never waits for a task mutex.
  std::atomic<bool> running{true};
  std::atomic<uint64_t>* version = nullptr;    // the manager's, which outlives every task thread

  // Called with mu held, after a change of task.
  void changed() { version->fetch_add(1, std::memory_order_release); }
};

namespace {

void appendLine(TaskManager::Record& r, std::string text, bool err);

}  // namespace

Json taskJSON(const Task& t) {
  Json logs = Json::array();
  for (const auto& l : t.logs) logs.push_back(logLineJSON(l));
  return Json{{"id", t.id},           {"kind", t.kind},     {"title", t.title},
              {"status", t.status},   {"logs", std::move(logs)},
              {"result", t.result},   {"error", t.error},   {"startedAt", t.startedAt.rfc3339()},
              {"endedAt", t.endedAt.rfc3339()}};
}

namespace {

void appendLine(TaskManager::Record& r, std::string text, bool err) {
  // Called with r.mu held.
  auto& logs = r.task.logs;
  logs.push_back(LogLine{clockStamp(), std::move(text), err});
  r.lineTexts.push_back(toJSON(logLineJSON(logs.back())));
  if (logs.size() > TaskManager::kMaxLogLines) logs.erase(logs.begin(), logs.begin() + (logs.size() - TaskManager::kMaxLogLines));
  while (r.lineTexts.size() > TaskManager::kMaxLogLines) r.lineTexts.pop_front();
  r.changed();
}

// toJSON(taskJSON(t)), with the log joined from the lines' kept texts.
std::string taskText(const Task& t, const std::deque<std::string>& lines) {
  std::string head = toJSON(Json{{"id", t.id}, {"kind", t.kind}, {"title", t.title}, {"status", t.status}});
  const std::string tail = toJSON(Json{{"result", t.result},
                                       {"error", t.error},
                                       {"startedAt", t.startedAt.rfc3339()},
                                       {"endedAt", t.endedAt.rfc3339()}});
  size_t n = head.size() + tail.size() + 16;
  for (const auto& l : lines) n += l.size() + 1;
  head.pop_back();  // the closing brace
  std::string out;
  out.reserve(n);
  out += head;
  out += ",\"logs\":[";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ',';
    out += lines[i];
  }
  out += "],";
  out.append(tail, 1);  // after the opening brace
  return out;
}

void finish(TaskManager::Record& r, const Result<std::string>& res) {
  std::lock_guard lk(r.mu);
  r.running.store(false, std::memory_order_release);
  r.task.endedAt = Time::now();
  if (res) {
    r.task.status = "success";
    r.task.result = *res;
  } else {
    r.task.status = "failed";
    r.task.error = res.error().message();
    appendLine(r, res.error().message(), true);
  }
  r.changed();
}

void fault(TaskManager::Record& r, const std::string& what) {
  std::lock_guard lk(r.mu);
  r.running.store(false, std::memory_order_release);
  r.task.status = "failed";
  r.task.error = "内部错误: " + what;
  appendLine(r, r.task.error, true);
  r.task.endedAt = Time::now();
  r.changed();
}

}  // namespace

TaskManager::TaskManager(Ctx parent) : parent_(std::move(parent)) {}

TaskManager::~TaskManager() {
  // Ask every running task to stop, then wait for each to end, however
  // long that takes: a task may use objects its owner destroys right after the manager.
  std::vector<CancelFn> cancels;
  {
    std::lock_guard lk(runMu_);
    for (const auto& [seq, cancel] : live_) cancels.push_back(cancel);
  }
  for (auto& c : cancels) c();
  std::vector<std::thread> threads;
  {
    std::unique_lock lk(runMu_);
    runCv_.wait(lk, [&] { return running_ == 0; });
    threads.swap(finished_);
  }
  for (auto& t : threads) t.join();
}

bool TaskManager::StopAll(Duration bound) {
  std::vector<CancelFn> cancels;
  {
    std::lock_guard lk(runMu_);
    for (const auto& [seq, cancel] : live_) cancels.push_back(cancel);
  }
  for (auto& c : cancels) c();
  std::unique_lock lk(runMu_);
  return runCv_.wait_for(lk, bound, [&] { return running_ == 0; });
}

void TaskManager::ended(uint64_t seq) {
  std::lock_guard lk(runMu_);
  auto it = threads_.find(seq);
  if (it != threads_.end()) {
    finished_.push_back(std::move(it->second));
    threads_.erase(it);
  }
  --running_;
  live_.erase(seq);
  runCv_.notify_all();
}

void TaskManager::reap() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(runMu_);
    threads.swap(finished_);
  }
  // Each has at most its return left to do.
  for (auto& t : threads) t.join();
}

std::string TaskManager::Start(const std::string& kind, const std::string& title, TaskFn fn) {
  reap();
  auto rec = std::make_shared<Record>();
  rec->version = &version_;
  std::string id;
  uint64_t seq;
  {
    std::unique_lock lk(mu_);
    seq = ++seq_;
    id = "t" + std::to_string(seq);
    rec->task.id = id;
    rec->task.kind = kind;
    rec->task.title = title;
    rec->task.status = "running";
    rec->task.startedAt = Time::now();
    table_[id] = rec;
    order_.push_back(id);
    trimLocked();
    version_.fetch_add(1, std::memory_order_release);
  }

  Logger log = [rec](const std::string& line) {
    std::lock_guard lk(rec->mu);
    appendLine(*rec, line, false);
  };

  auto [ctx, cancel] = Context::withCancel(parent_);
  {
    std::lock_guard lk(rec->mu);
    rec->cancel = cancel;
  }

  auto body = [this, seq, rec, fn = std::move(fn), ctx = ctx, cancel = cancel, log]() mutable {
    try {
      Result<std::string> res = fn(ctx, log);
      finish(*rec, res);
    } catch (const std::exception& e) {
      fault(*rec, e.what());
    } catch (...) {
      fault(*rec, "未知异常");
    }
    cancel();
    // Finished now: older finished tasks that were kept only while this one ran may go.
    {
      std::unique_lock lk(mu_);
      trimLocked();
    }
    // Drop what the function captured before announcing the end, so a waiter that then tears
    // down shared state does not race with these destructors.
    fn = nullptr;
    log = nullptr;
    cancel = nullptr;
    ctx.reset();
    rec.reset();
    ended(seq);
  };
  std::string startError;
  {
    // Registered before the thread can end: it announces its end under runMu_.
    std::lock_guard lk(runMu_);
    try {
      live_[seq] = cancel;
      auto& slot = threads_[seq];
      slot = std::thread(std::move(body));
      ++running_;
    } catch (const std::exception& e) {
      live_.erase(seq);
      threads_.erase(seq);
      startError = e.what();
    }
  }
  if (!startError.empty()) {
    fault(*rec, "无法启动任务线程: " + startError);
    cancel();
  }
  return id;
}

void TaskManager::trimLocked() {
  if (order_.size() <= kMaxTasks) return;
  size_t excess = order_.size() - kMaxTasks;
  std::vector<std::string> kept;
  kept.reserve(order_.size());
  for (const auto& id : order_) {  // oldest first
    if (excess > 0) {
      auto it = table_.find(id);
      if (it == table_.end() || !it->second->running.load(std::memory_order_acquire)) {
        if (it != table_.end()) table_.erase(it);
        --excess;
        continue;
      }
    }
    kept.push_back(id);
  }
  if (kept.size() == order_.size()) return;
  order_ = std::move(kept);
  version_.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<TaskManager::Record> TaskManager::find(const std::string& id) const {
  std::shared_lock lk(mu_);
  auto it = table_.find(id);
  return it == table_.end() ? nullptr : it->second;
}

bool TaskManager::Cancel(const std::string& id) {
  auto rec = find(id);
  if (!rec) return false;
  CancelFn cancel;
  {
    std::lock_guard lk(rec->mu);
    if (rec->task.status != "running" || !rec->cancel) return false;
    cancel = rec->cancel;
  }
  cancel();
  return true;
}

std::optional<Task> TaskManager::Get(const std::string& id) const {
  auto rec = find(id);
  if (!rec) return std::nullopt;
  std::lock_guard lk(rec->mu);
  return rec->task;
}

std::vector<Task> TaskManager::Recent() const {
  std::vector<std::string> ids;
  {
    std::shared_lock lk(mu_);
    ids = order_;
  }
  std::vector<Task> out;
  out.reserve(ids.size());
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    if (auto t = Get(*it)) out.push_back(std::move(*t));
  }
  return out;
}

std::optional<std::shared_ptr<const std::string>> TaskManager::GetJSON(const std::string& id) const {
  auto rec = find(id);
  if (!rec) return std::nullopt;
  std::lock_guard lk(rec->mu);
  if (rec->cached) return rec->cached;
  auto text = std::make_shared<const std::string>(taskText(rec->task, rec->lineTexts));
  if (rec->task.status != "running") rec->cached = text;
  return text;
}

std::vector<std::shared_ptr<const std::string>> TaskManager::RecentJSON() const {
  std::vector<std::string> ids;
  {
    std::shared_lock lk(mu_);
    ids = order_;
  }
  std::vector<std::shared_ptr<const std::string>> out;
  out.reserve(ids.size());
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    if (auto t = GetJSON(*it)) out.push_back(std::move(*t));
  }
  return out;
}

int TaskManager::Running() const {
  std::lock_guard lk(runMu_);
  return running_;
}

bool TaskManager::WaitIdle(Clock::time_point until) const {
  std::unique_lock lk(runMu_);
  return runCv_.wait_until(lk, until, [&] { return running_ == 0; });
}

}  // namespace lanwo::app
