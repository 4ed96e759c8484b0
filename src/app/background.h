// Threads that run in the background of the App (browser preparation), bounded by its
// lifetime: destruction cancels their shared context and waits for each to end, so none
// outlives the objects it uses.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/context.h"

namespace lanwo::app {

class BackgroundThreads {
 public:
  BackgroundThreads() { std::tie(ctx_, cancel_) = Context::withCancel(Context::background()); }
  ~BackgroundThreads() { stop(); }
  // Cancels every thread's context and waits until all have ended; a later spawn starts
  // with a context that has already ended.
  void stop() {
    cancel_();
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return running_ == 0; });
  }
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;

  // Cancels every thread's context without waiting; later spawns start already ended.
  void cancel() { cancel_(); }

  // Runs fn on a thread of its own with a context that ends at the timeout or when the
  // owner goes. fn must not throw.
  void spawn(Duration timeout, std::function<void(const Ctx&)> fn) {
    auto [ctx, cancel] = Context::withTimeout(ctx_, timeout);
    {
      std::lock_guard lk(mu_);
      running_++;
    }
    std::thread([this, ctx = ctx, cancel = cancel, fn = std::move(fn)]() mutable {
      fn(ctx);
      cancel();
      // Nothing captured may be released after the count drops: the owner may be gone.
      fn = nullptr;
      cancel = nullptr;
      ctx.reset();
      std::lock_guard lk(mu_);
      running_--;
      cv_.notify_all();
    }).detach();
  }

 private:
  Ctx ctx_;
  CancelFn cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;  // guarded by mu_
};

}  // namespace lanwo::app
