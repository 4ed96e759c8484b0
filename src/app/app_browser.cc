// Browser provisioning of the App: EnsureBrowser (single flight), the resolution that feeds
// the browser status, and the background preparation.
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "app/app.h"
#include "lbrowser/resolve.h"

namespace lanwo::app {

// Exists while a resolution runs; closing it wakes every caller waiting for that resolution.
struct App::BrowserWait {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;  // guarded by mu

  void close() {
    std::lock_guard lk(mu);
    closed = true;
    cv.notify_all();
  }
  // True once closed; false when ctx ended first.
  bool wait(const Ctx& ctx) {
    OnDoneGuard wake(ctx, [this] {
      std::lock_guard lk(mu);
      cv.notify_all();
    });
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return closed || ctx->done(); });
    return closed;
  }
};

std::shared_ptr<App::BrowserWait> App::claimResolutionLocked() {
  auto w = std::make_shared<BrowserWait>();
  bwait_ = w;
  bstat = lbrowser::BrowserStatus{};
  bstat.status = "resolving";
  bstat.message = "正在准备岚沃浏览器…";
  return w;
}

Result<std::string> App::runResolution(const Ctx& ctx, const std::shared_ptr<BrowserWait>& w) {
  // Whatever happens, the waiters are released and the next caller may resolve again.
  struct Release {
    App* app;
    const std::shared_ptr<BrowserWait>& w;
    ~Release() {
      {
        std::lock_guard lk(app->bmu);
        if (app->bwait_ == w) app->bwait_.reset();
      }
      w->close();
    }
  } release{this, w};
  return resolveBrowser(ctx);
}

Result<std::string> App::EnsureBrowser(const Ctx& ctx) {
  for (;;) {
    std::shared_ptr<BrowserWait> w;
    bool mine = false;
    {
      std::lock_guard lk(bmu);
      if (bstat.status == "ready" && !bstat.exe.empty()) return bstat.exe;
      if (!bwait_) {
        w = claimResolutionLocked();
        mine = true;
      } else {
        w = bwait_;
      }
    }
    if (mine) return runResolution(ctx, w);
    // Another caller resolves: wait for it, then look again (after a failure this caller
    // starts the next resolution itself).
    if (!w->wait(ctx)) return Err(*ctx->err());
  }
}

bool App::PrepareBrowser() {
  std::shared_ptr<BrowserWait> w;
  {
    std::lock_guard lk(bmu);
    if (bstat.status == "resolving") return false;
    // Claimed here, so a second request right after this one already sees "resolving".
    if (!bwait_ && !(bstat.status == "ready" && !bstat.exe.empty())) w = claimResolutionLocked();
  }
  bg_.spawn(std::chrono::minutes(30), [this, w](const Ctx& ctx) {
    auto r = w ? runResolution(ctx, w) : EnsureBrowser(ctx);
    if (!r) logf("浏览器准备失败: {}", r.error().message());
  });
  return true;
}

Result<std::string> App::resolveBrowser(const Ctx& ctx) {
  mp::Settings s = settings();
  lbrowser::Resolver r;
  r.workDir = workDir;
  r.override = s.browserPath;
  r.urlOverride = s.downloadUrl;
  // No remote configuration service is used: urlFromServer stays unset.
  r.onLog = logger();
  r.onPct = [this](int p) {
    std::lock_guard lk(bmu);
    bstat.pct = p;
    bstat.downloading = true;
    bstat.message = fmt::format("正在下载岚沃浏览器 {}%", p);
  };
  log("正在查找岚沃浏览器…");
  auto res = r.Resolve(ctx);
  if (!res) {
    {
      std::lock_guard lk(bmu);
      bstat = lbrowser::BrowserStatus{};
      bstat.status = "error";
      bstat.message = res.error().message();
    }
    logf("浏览器准备失败: {}", res.error().message());
    return Err(res.error());
  }
  {
    std::lock_guard lk(bmu);
    bstat = lbrowser::BrowserStatus{};
    bstat.status = "ready";
    bstat.message = "浏览器就绪";
    bstat.pct = 100;
    bstat.downloading = false;
    bstat.exe = res->exe;
    bstat.dir = res->dir;
    bstat.source = res->source;
    bstat.downloadUrl = res->url;
  }
  log("使用浏览器：" + res->exe);
  return res->exe;
}

}  // namespace lanwo::app
