// Context: a node in a cancellation tree with an optional deadline.
//
// Every operation that can block takes one. Cancelling a context cancels its descendants.
// A deadline is enforced by a shared timer thread, so a context that passes its deadline is
// cancelled (with DeadlineExceeded) even while nobody polls it, and its wake-up callbacks
// run: blocked I/O registers a callback (onDone) that interrupts it.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"

namespace lanwo {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

class Context;
using Ctx = std::shared_ptr<Context>;
using CancelFn = std::function<void()>;

class Context : public std::enable_shared_from_this<Context> {
 public:
  // The root: never cancelled, no deadline.
  static Ctx background();
  // A child cancelled by the returned function, by its parent, or at the parent's deadline.
  static std::pair<Ctx, CancelFn> withCancel(const Ctx& parent);
  // A child that is also cancelled after d (the earlier of the two deadlines wins).
  static std::pair<Ctx, CancelFn> withTimeout(const Ctx& parent, Duration d);
  static std::pair<Ctx, CancelFn> withDeadline(const Ctx& parent, Clock::time_point at);

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool done() const;
  // Canceled or DeadlineExceeded once done; an empty optional before.
  std::optional<Error> err() const;
  // The error as a Status, for early returns: LW_CHECK(ctx->check());
  Status check() const;
  std::optional<Clock::time_point> deadline() const { return deadline_; }
  // Time left before the deadline (nullopt without one); never negative.
  std::optional<Duration> remaining() const;

  // Registers f to run once when the context is done (at once, on this thread, if it is
  // already done). Returns an id for removeOnDone. f must not block and must not call back
  // into this context's removeOnDone.
  uint64_t onDone(std::function<void()> f);
  // Unregisters; after it returns the callback is not running and will not run.
  void removeOnDone(uint64_t id);

  // Waits until done or until the time point; true when done.
  bool waitUntil(Clock::time_point t) const;
  void wait() const;

  // Cancels with the given cause (first cause wins).
  void cancel(bool deadline = false);

 private:
  Context() = default;
  static std::pair<Ctx, CancelFn> makeChild(const Ctx& parent, std::optional<Clock::time_point> at);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool done_ = false;          // guarded by mu_
  bool deadlineHit_ = false;   // guarded by mu_
  std::optional<Clock::time_point> deadline_;  // set at creation, then constant
  std::map<uint64_t, std::function<void()>> callbacks_;  // guarded by mu_
  uint64_t nextCb_ = 1;        // guarded by mu_
  uint64_t runningCb_ = 0;     // guarded by mu_: id of the callback being run, 0 for none
  std::thread::id runningThread_;  // guarded by mu_: the thread running it
  std::shared_ptr<Context> parent_;  // keeps the chain alive for deadline inheritance
  uint64_t parentCb_ = 0;
};

// Sleeps for d or until ctx is done; the context's error in the latter case.
Status sleepFor(const Ctx& ctx, Duration d);

// RAII registration of a wake-up callback.
class OnDoneGuard {
 public:
  OnDoneGuard(const Ctx& ctx, std::function<void()> f) : ctx_(ctx), id_(ctx->onDone(std::move(f))) {}
  ~OnDoneGuard() { ctx_->removeOnDone(id_); }
  OnDoneGuard(const OnDoneGuard&) = delete;
  OnDoneGuard& operator=(const OnDoneGuard&) = delete;

 private:
  Ctx ctx_;
  uint64_t id_;
};

inline Error canceledError() { return Error::withDetail("context canceled", Canceled{}); }
inline Error deadlineError() { return Error::withDetail("context deadline exceeded", DeadlineExceeded{}); }

}  // namespace lanwo
