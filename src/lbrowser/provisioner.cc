/*
 * Lets many threads share one browser resolution and publishes its progress as a status. The first
 * caller claims the work under mu_ by creating a Wait, then runs the Resolver without that lock
 * and writes the outcome into status_. Callers arriving meanwhile block on the same Wait. When the
 * run ends, wait_ is cleared and the Wait closed, and the woken callers look at the status again.
 * PrepareJob splits this in two: it claims at once and leaves the run to the job it returns.
 */
#include "lbrowser/provisioner.h"

#include <condition_variable>

#include <fmt/format.h>

namespace lanwo::lbrowser {

std::string_view provisionStateText(ProvisionState s) {
  switch (s) {
    case ProvisionState::Unknown: return "unknown";
    case ProvisionState::Resolving: return "resolving";
    case ProvisionState::Ready: return "ready";
    case ProvisionState::Error: return "error";
  }
  // Reached for a value that has no case above, such as one cast from a number.
  return "unknown";
}

Json browserStatusJSON(const BrowserStatus& s) {
  return Json{{"exe", s.exe},         {"dir", s.dir},         {"source", s.source},
              {"status", provisionStateText(s.state)},        {"message", s.message},
              {"pct", s.pct},         {"downloading", s.downloading}, {"downloadUrl", s.downloadUrl}};
}

// Exists while a resolution runs; closing it wakes every caller waiting for that resolution.
struct Provisioner::Wait {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;  // guarded by mu

  void close() {
    std::lock_guard lk(mu);
    // Stays true for good: a Wait serves one resolution, so a caller that starts waiting after the
    // close returns at once.
    closed = true;
    cv.notify_all();
  }
  // True once closed; false when ctx ended first.
  bool wait(const Ctx& ctx) {
    // The callback takes mu before notifying, so it cannot slip in between the predicate check and
    // the sleep, where the wake-up would be lost. The guard is declared before lk, so mu is free
    // while it is set up and torn down.
    OnDoneGuard wake(ctx, [this] {
      std::lock_guard lk(mu);
      cv.notify_all();
    });
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return closed || ctx->done(); });
    // When the close and the end of ctx coincide, the close wins and the caller gets to see the
    // result.
    return closed;
  }
};

// An empty log becomes a function that does nothing, so log_ is called without a check; configure_
// may stay empty and is tested in resolve().
Provisioner::Provisioner(std::function<void(Resolver&)> configure, Logger log)
    : configure_(std::move(configure)), log_(log ? std::move(log) : [](const std::string&) {}) {}

Provisioner::~Provisioner() = default;

// The caller holds mu_ and has seen wait_ empty. The returned Wait must reach run(), which is what
// clears wait_ and wakes the others.
std::shared_ptr<Provisioner::Wait> Provisioner::claimLocked() {
  auto w = std::make_shared<Wait>();
  wait_ = w;
  status_ = BrowserStatus{};
  status_.state = ProvisionState::Resolving;
  status_.message = "正在准备岚沃浏览器…";
  changedLocked();
  return w;
}

Result<std::string> Provisioner::run(const Ctx& ctx, const std::shared_ptr<Wait>& w) {
  // Whatever happens, the waiters are released and the next caller may resolve again.
  struct Release {
    Provisioner* p;
    const std::shared_ptr<Wait>& w;
    ~Release() {
      {
        std::lock_guard lk(p->mu_);
        // Cleared before close() below: a waiter woken earlier would find the same closed Wait and
        // spin in EnsureBrowser's loop.
        if (p->wait_ == w) p->wait_.reset();
      }
      w->close();
    }
  } release{this, w};
  // resolve() has stored Ready or Error by the time release is destroyed, so woken callers read
  // the final status.
  return resolve(ctx);
}

Result<std::string> Provisioner::EnsureBrowser(const Ctx& ctx) {
  // With callers A, B and C, A claims while B and C wait. If A fails, whichever of B and C locks
  // first claims the next run and the other waits again.
  for (;;) {
    std::shared_ptr<Wait> w;
    bool mine = false;
    {
      std::lock_guard lk(mu_);
      if (status_.state == ProvisionState::Ready && !status_.exe.empty()) return status_.exe;
      if (!wait_) {
        w = claimLocked();
        mine = true;
      } else {
        w = wait_;
      }
    }
    if (mine) return run(ctx, w);
    // Another caller resolves: wait for it, then look again (after a failure this caller
    // starts the next resolution itself).
    if (!w->wait(ctx)) return Err(*ctx->err());
  }
}

std::function<void(const Ctx&)> Provisioner::PrepareJob() {
  std::shared_ptr<Wait> w;
  {
    std::lock_guard lk(mu_);
    if (status_.state == ProvisionState::Resolving) return nullptr;
    // Claimed here, so a second request right after this one already sees "resolving".
    if (!wait_ && !(status_.state == ProvisionState::Ready && !status_.exe.empty())) w = claimLocked();
  }
  // The job holds this and perhaps a claim: the Provisioner must outlive it, and a claimed job
  // must be run, or other callers wait until their contexts end. Without a claim, EnsureBrowser
  // returns the ready path or joins whatever is going on.
  return [this, w](const Ctx& ctx) {
    auto r = w ? run(ctx, w) : EnsureBrowser(ctx);
    if (!r) log_(fmt::format("浏览器准备失败: {}", r.error().message()));
  };
}

BrowserStatus Provisioner::Status() const {
  std::lock_guard lk(mu_);
  return status_;
}

void Provisioner::BrowserPathChanged(const std::string& browserPath) {
  std::lock_guard lk(mu_);
  // exe is empty during a resolution and after a failure, so neither of those states is disturbed
  // here.
  if (status_.exe.empty() || browserPath.empty() || status_.exe.find(browserPath) != std::string::npos) return;
  status_ = BrowserStatus{};
  status_.message = "浏览器路径已修改，待重新检查";
  changedLocked();
}

Result<std::string> Provisioner::resolve(const Ctx& ctx) {
  Resolver r;
  if (configure_) configure_(r);
  // Set after configure_, so the callbacks of this class replace any it installed.
  r.onLog = log_;
  r.onPct = [this](int p) {
    // Resolve() calls back into this lock, so mu_ must not be held around it.
    std::lock_guard lk(mu_);
    status_.pct = p;
    status_.downloading = true;
    status_.message = fmt::format("正在下载岚沃浏览器 {}%", p);
    changedLocked();
  };
  log_("正在查找岚沃浏览器…");
  auto res = r.Resolve(ctx);
  if (!res) {
    {
      std::lock_guard lk(mu_);
      // A fresh status drops the percentage and the downloading flag that onPct left behind.
      status_ = BrowserStatus{};
      status_.state = ProvisionState::Error;
      status_.message = res.error().message();
      changedLocked();
    }
    log_(fmt::format("浏览器准备失败: {}", res.error().message()));
    return Err(res.error());
  }
  {
    std::lock_guard lk(mu_);
    status_ = BrowserStatus{};
    status_.state = ProvisionState::Ready;
    status_.message = "浏览器就绪";
    status_.pct = 100;
    status_.exe = res->exe;
    status_.dir = res->dir;
    status_.source = res->source;
    status_.downloadUrl = res->url;
    changedLocked();
  }
  log_("使用浏览器：" + res->exe);
  return res->exe;
}

}  // namespace lanwo::lbrowser
