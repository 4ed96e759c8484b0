// What the login manager's files share: its session records, the constants of its browser
// starts and a context helper. Not for use outside console/login*.cc and console/browsers.cc.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "console/login.h"

namespace lanwo::console::detail {

constexpr int kWidth = 1180;
constexpr int kHeight = 820;

// Why a browser start is refused once the application has begun to end.
constexpr const char* kClosing = "程序正在退出";

// A login that has come to its end: its state no longer changes.
inline bool finalStatus(const std::string& status) {
  return status == "success" || status == "failed" || status == "cancelled";
}

// A context that ends when either of two does: a child of `own`, cancelled when `caller`
// ends too, for as long as the value lives.
class Either {
 public:
  Either(const Ctx& own, const Ctx& caller) {
    std::tie(ctx_, cancel_) = Context::withCancel(own);
    guard_.emplace(caller, cancel_);
  }
  ~Either() {
    guard_.reset();
    cancel_();
  }
  Either(const Either&) = delete;
  Either& operator=(const Either&) = delete;
  const Ctx& ctx() const { return ctx_; }

 private:
  Ctx ctx_;
  CancelFn cancel_;
  std::optional<OnDoneGuard> guard_;
};

}  // namespace lanwo::console::detail

namespace lanwo::console {

struct LoginManager::Session {
  std::mutex mu;
  LoginState state;                        // guarded by mu
  CancelFn cancel;                         // guarded by mu
  std::shared_ptr<cdp::Browser> browser;   // guarded by mu
  std::string profileDir;                  // set before the session is shared
  Clock::time_point endedAt{};             // guarded by mu; when the state became final
};

// The leases' counts (console/budget.cc).
struct LoginManager::Uses {
  std::mutex mu;
  std::condition_variable cv;
  std::map<const cdp::Browser*, int> count;                   // guarded by mu: live leases
  std::map<const cdp::Browser*, Clock::time_point> last;      // guarded by mu: last taken or given back
  std::map<const cdp::Browser*, Clock::time_point> keepUntil; // guarded by mu: KeepOpen's
  uint64_t changes = 0;                                       // guarded by mu: wakes the janitor
  bool stop = false;                                          // guarded by mu: the janitor ends
};

struct LoginManager::Watcher {
  std::thread thread;
  std::atomic<bool> done{false};  // set by the thread as its last step
};

}  // namespace lanwo::console
