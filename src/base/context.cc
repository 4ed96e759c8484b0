#include "base/context.h"

#include <thread>

namespace lanwo {
namespace {

// One thread cancels contexts whose deadline passed. Leaked on purpose: it must outlive
// every static destructor that might still hold a context.
class DeadlineTimer {
 public:
  static DeadlineTimer& get() {
    static DeadlineTimer* t = new DeadlineTimer();
    return *t;
  }
  void add(Clock::time_point at, std::weak_ptr<Context> c) {
    std::lock_guard lk(mu_);
    q_.emplace(at, std::move(c));
    cv_.notify_one();
  }

 private:
  DeadlineTimer() { std::thread([this] { run(); }).detach(); }
  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (q_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto it = q_.begin();
      if (Clock::now() < it->first) {
        cv_.wait_until(lk, it->first);
        continue;
      }
      auto c = it->second.lock();
      q_.erase(it);
      if (!c) continue;
      lk.unlock();
      c->cancel(true);
      c.reset();
      lk.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::weak_ptr<Context>> q_;  // guarded by mu_
};

}  // namespace

Ctx Context::background() {
  static Ctx bg = Ctx(new Context());
  return bg;
}

std::pair<Ctx, CancelFn> Context::makeChild(const Ctx& parent, std::optional<Clock::time_point> at) {
  Ctx c(new Context());
  c->parent_ = parent;
  std::optional<Clock::time_point> pd = parent ? parent->deadline_ : std::nullopt;
  if (at && pd) c->deadline_ = std::min(*at, *pd);
  else c->deadline_ = at ? at : pd;
  if (parent) {
    std::weak_ptr<Context> weak = c;
    std::weak_ptr<Context> weakParent = parent;
    c->parentCb_ = parent->onDone([weak, weakParent] {
      auto child = weak.lock();
      auto p = weakParent.lock();
      if (!child) return;
      bool dl = false;
      if (p) {
        std::lock_guard lk(p->mu_);
        dl = p->deadlineHit_;
      }
      child->cancel(dl);
    });
  }
  if (at && (!pd || *at < *pd)) DeadlineTimer::get().add(*at, c);
  CancelFn fn = [c] { c->cancel(false); };
  return {c, fn};
}

std::pair<Ctx, CancelFn> Context::withCancel(const Ctx& parent) { return makeChild(parent, std::nullopt); }

std::pair<Ctx, CancelFn> Context::withTimeout(const Ctx& parent, Duration d) {
  return makeChild(parent, Clock::now() + d);
}

std::pair<Ctx, CancelFn> Context::withDeadline(const Ctx& parent, Clock::time_point at) {
  return makeChild(parent, at);
}

Context::~Context() {
  if (parent_ && parentCb_) parent_->removeOnDone(parentCb_);
}

bool Context::done() const {
  std::lock_guard lk(mu_);
  return done_;
}

std::optional<Error> Context::err() const {
  std::lock_guard lk(mu_);
  if (!done_) return std::nullopt;
  return deadlineHit_ ? deadlineError() : canceledError();
}

Status Context::check() const {
  auto e = err();
  if (e) return std::unexpected(*e);
  return {};
}

std::optional<Duration> Context::remaining() const {
  if (!deadline_) return std::nullopt;
  auto now = Clock::now();
  if (*deadline_ <= now) return Duration::zero();
  return *deadline_ - now;
}

uint64_t Context::onDone(std::function<void()> f) {
  {
    std::lock_guard lk(mu_);
    if (!done_) {
      uint64_t id = nextCb_++;
      callbacks_.emplace(id, std::move(f));
      return id;
    }
  }
  f();
  return 0;
}

void Context::removeOnDone(uint64_t id) {
  if (id == 0) return;
  std::function<void()> dropped;
  std::unique_lock lk(mu_);
  // The callback is destroyed outside the lock: what it captured (such as the last
  // reference to a child context) may call back into this context when it goes.
  if (auto it = callbacks_.find(id); it != callbacks_.end()) {
    dropped = std::move(it->second);
    callbacks_.erase(it);
    lk.unlock();
    dropped = nullptr;
    lk.lock();
  }
  // A callback that drops the last reference to a child context ends up here on the
  // cancelling thread itself: waiting for it would wait forever.
  if (runningThread_ == std::this_thread::get_id()) return;
  cv_.wait(lk, [&] { return runningCb_ != id; });
}

bool Context::waitUntil(Clock::time_point t) const {
  std::unique_lock lk(mu_);
  return cv_.wait_until(lk, t, [&] { return done_; });
}

void Context::wait() const {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return done_; });
}

void Context::cancel(bool deadline) {
  std::unique_lock lk(mu_);
  if (done_) return;
  done_ = true;
  deadlineHit_ = deadline;
  cv_.notify_all();
  // Run callbacks one by one outside the lock; removeOnDone waits for the running one.
  while (!callbacks_.empty()) {
    auto it = callbacks_.begin();
    uint64_t id = it->first;
    auto f = std::move(it->second);
    callbacks_.erase(it);
    runningCb_ = id;
    runningThread_ = std::this_thread::get_id();
    lk.unlock();
    f();
    // Destroyed before the lock is taken again, for the same reason as in removeOnDone.
    f = nullptr;
    lk.lock();
    runningCb_ = 0;
    runningThread_ = std::thread::id();
    cv_.notify_all();
  }
}

Status sleepFor(const Ctx& ctx, Duration d) {
  if (ctx->waitUntil(Clock::now() + d)) return ctx->check();
  return {};
}

}  // namespace lanwo
