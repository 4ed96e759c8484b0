#include "cdp/browser.h"


#include <condition_variable>
#include <mutex>
#include <cstdio>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/text.h"
#include "cdp/connection.h"
#include "platform/file_ops.h"
#include "platform/system.h"
#include "platform/process.h"

namespace lanwo::cdp {

using namespace std::chrono_literals;

std::vector<std::string> browserSwitches(const std::string& profileDir, int width, int height,
                                         const std::string& ownerTag) {
  std::vector<std::string> a = {
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--enable-features=NetworkService,NetworkServiceInProcess",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-breakpad",
      "--disable-client-side-phishing-detection",
      "--disable-default-apps",
      "--disable-dev-shm-usage",
      // No spare renderer kept warm for a next site (a process the console never uses).
      "--disable-features=Translate,BlinkGenPropertyTrees,SpareRendererForSitePerProcess",
      "--disable-hang-monitor",
      "--disable-ipc-flooding-protection",
      "--disable-popup-blocking",
      "--disable-prompt-on-repost",
      "--disable-renderer-backgrounding",
      "--disable-sync",
      "--force-color-profile=srgb",
      "--metrics-recording-only",
      "--safebrowsing-disable-auto-update",
      "--password-store=basic",
      "--use-mock-keychain",
      "--start-maximized",
      "--disable-blink-features=AutomationControlled",
      // No downloads of the browser's components from its maker.
      "--disable-component-update",
  };
  a.push_back(fmt::format("--window-size={},{}", width > 0 ? width : 1280, height > 0 ? height : 860));
  if (!profileDir.empty()) a.push_back("--user-data-dir=" + profileDir);
  if (!ownerTag.empty()) a.push_back("--lw-owner=" + ownerTag);
  return a;
}

// ---------------------------------------------------------------------------------------
// The launched process and the thread that ends it.

struct Browser::Proc {
  platform::Process process;  // used by the shutdown thread only, after start
  std::shared_ptr<cdp::Connection> conn;
  std::string tempDir;  // removed after the browser exits
  int pid = 0;

  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;  // guarded by mu

  // Waits for the end of the process lifetime, then ends the process and cleans up. A
  // browser process that exits while a child still holds the pipe open ends it as well.
  void run(const Ctx& allocCtx, const CancelFn& allocCancel) {
    while (!allocCtx->waitUntil(Clock::now() + 250ms)) {
      if (process.tryWait()) {
        allocCancel();
        break;
      }
    }
    if (conn && !conn->closed()) {
      // A clean exit first: the browser writes its profile (cookies) to disk.
      auto [c, cancel] = Context::withTimeout(conn->ctx(), 3s);
      const bool asked = conn->call(c, "", "Browser.close").has_value();
      cancel();
      // Refused or unanswered: the process is ended below without waiting for it.
      if (asked) process.waitUntil(Clock::now() + 3s);
    }
    process.terminate(2s);
    if (conn) conn->close();
    if (!tempDir.empty()) {
      (void)platform::removeTree(tempDir);
    }
    {
      std::lock_guard lk(mu);
      finished = true;
    }
    cv.notify_all();
  }
  void waitFinished() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return finished; });
  }
};

namespace {

void noteRootOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::fprintf(stderr, "以 root 身份运行：浏览器以 --no-sandbox 启动\n");
  });
}

Result<std::string> makeTempProfile() {
  auto dir = platform::makeTempFolder("lanwo-browser-");
  if (!dir) return Err(fmt::format("创建临时配置目录失败: {}", dir.error().message()));
  return *dir;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Lifecycle

Result<PipeLaunch> launchOverPipe(const std::string& exe, const std::vector<std::string>& switches,
                                  const std::string& url) {
  LW_TRY(auto toBrowser, platform::makePipe());    // the browser reads commands on fd 3
  LW_TRY(auto fromBrowser, platform::makePipe());  // and writes messages on fd 4
  LW_TRY(auto devnull, platform::AppendFile::nullDevice());
  platform::SpawnOptions so;
  so.argv = {exe};
  so.argv.insert(so.argv.end(), switches.begin(), switches.end());
  so.argv.push_back("--remote-debugging-pipe");
  // Windows: the browser takes the pipe's handles by their values (the descriptors 3 and 4 are
  // handed over too); elsewhere there are no such values and the descriptors are the pipe.
  if (std::string in = platform::inheritedHandleText(toBrowser.first.get()); !in.empty())
    so.argv.push_back("--remote-debugging-io-pipes=" + in + "," + platform::inheritedHandleText(fromBrowser.second.get()));
  if (!url.empty()) so.argv.push_back(url);
  so.fds = {{toBrowser.first.get(), 3}, {fromBrowser.second.get(), 4}};
  so.newProcessGroup = true;
  so.stdoutFd = devnull.fd();
  so.stderrFd = devnull.fd();
  auto spawned = platform::Process::spawn(so);
  toBrowser.first.reset();
  fromBrowser.second.reset();
  if (!spawned) return std::unexpected(spawned.error());
  auto conn = cdp::Connection::create(std::move(fromBrowser.first), std::move(toBrowser.second));
  if (!conn) {
    spawned->terminate(2s);
    return std::unexpected(conn.error());
  }
  return PipeLaunch{std::move(*spawned), *conn};
}

Result<std::shared_ptr<Browser>> Browser::Launch(const Ctx& ctx, const std::string& execPath,
                                                 const std::string& profileDir, const std::string& startURL,
                                                 int width, int height, const std::string& ownerTag) {
  if (execPath.empty()) return Err("浏览器路径为空");
  std::shared_ptr<Browser> b(new Browser());
  auto [actx, acancel] = Context::withCancel(ctx);
  b->allocCtx_ = actx;
  b->allocCancel_ = acancel;
  auto [pctx, pcancel] = Context::withCancel(actx);
  b->ctx_ = pctx;
  b->cancel_ = pcancel;
  b->execPath_ = execPath;
  b->profileDir_ = profileDir;
  b->instanceTag_ = ownerTag;
  auto st = b->start(startURL, width, height);
  if (!st) {
    Error e = b->failure(ctx, st.error());
    b->Close();
    return std::unexpected(e.wrap("启动浏览器失败: "));
  }
  return b;
}

Status Browser::start(const std::string& startURL, int width, int height) {
  auto proc = std::make_shared<Proc>();
  std::vector<std::string> switches = browserSwitches(profileDir_, width, height, instanceTag_);
  // The client's own switches: a private profile when none was given, and the sandbox switch
  // Chromium insists on when run as root (the pipe's are launchOverPipe's).
  if (profileDir_.empty()) {
    LW_TRY(proc->tempDir, makeTempProfile());
    switches.push_back("--user-data-dir=" + proc->tempDir);
  }
  if (platform::runningAsRoot()) {
    noteRootOnce();
    switches.push_back("--no-sandbox");
  }
  auto spawned = launchOverPipe(execPath_, switches, "about:blank");
  if (!spawned) {
    if (!proc->tempDir.empty()) {
      (void)platform::removeTree(proc->tempDir);
    }
    return std::unexpected(spawned.error());
  }
  proc->pid = spawned->process.pid();
  proc->process = std::move(spawned->process);
  proc->conn = spawned->conn;
  proc_ = proc;
  std::thread([proc, a = allocCtx_, c = allocCancel_] { proc->run(a, c); }).detach();
  conn_ = spawned->conn;
  // The pipe's end is the end of the browser.
  conn_->ctx()->onDone([cancel = allocCancel_] { cancel(); });

  // The initial blank page, announced by Target.targetCreated once discovery is on (which
  // reports the targets that exist already too): no asking over and over while it starts.
  struct FirstPage {
    std::mutex mu;
    std::condition_variable cv;
    std::string id;
  };
  auto first = std::make_shared<FirstPage>();
  const uint64_t listening = conn_->listen("", [first](const std::string& method, const Json& params) {
    if (method != "Target.targetCreated") return;
    const Json info = params.value("targetInfo", Json::object());
    if (!info.is_object() || info.value("type", "") != "page") return;
    {
      std::lock_guard lk(first->mu);
      if (first->id.empty()) first->id = info.value("targetId", "");
    }
    first->cv.notify_all();
  });
  std::string targetId;
  {
    auto [c, cancel] = Context::withTimeout(allocCtx_, 30s);
    auto discovering = conn_->call(c, "", "Target.setDiscoverTargets", Json{{"discover", true}});
    if (discovering) {
      std::unique_lock lk(first->mu);
      while (first->id.empty() && !c->done()) first->cv.wait_for(lk, 50ms);
      targetId = first->id;
    }
    cancel();
    conn_->unlisten(listening);
    if (!discovering) return std::unexpected(discovering.error());
    LW_CHECK(allocCtx_->check());
    if (targetId.empty()) return Err("浏览器没有打开页面");
    // The other targets' comings and goings are of no interest from here on.
    auto [off, offCancel] = Context::withTimeout(allocCtx_, 10s);
    LW_CHECK(conn_->call(off, "", "Target.setDiscoverTargets", Json{{"discover", false}}));
  }
  LW_TRY(session_, conn_->attach(allocCtx_, targetId));
  session_->ctx()->onDone([cancel = cancel_] { cancel(); });
  LW_CHECK(call(allocCtx_, ctx_, "Page.enable"));
  // Request bodies above 64 KiB stay out of the network events: a page uploading a video in
  // chunks would otherwise copy every chunk over the pipe (a 200 MiB upload ran ~15 times slower).
  LW_CHECK(call(allocCtx_, ctx_, "Network.enable", Json{{"maxPostDataSize", 65536}}));
  if (!startURL.empty()) {
    // A page whose load never ends (a sub-resource that never answers) ends the start.
    auto [load, cancel] = Context::withTimeout(ctx_, kStartPageLoad);
    auto st = navigateIn(load, load, startURL);
    const bool late = load->done() && !ctx_->done();
    cancel();
    if (!st && late)
      return Err(fmt::format("页面 {} 在 {} 秒内没有打开", startURL,
                             std::chrono::duration_cast<std::chrono::seconds>(kStartPageLoad).count()));
    LW_CHECK(st);
  }
  return {};
}

Browser::~Browser() { Close(); }

void Browser::Close() {
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    closed_ = true;
  }
  if (cancel_) cancel_();
  if (allocCancel_) allocCancel_();
  if (proc_ && !(conn_ && conn_->onDispatcherThread())) proc_->waitFinished();
}

int Browser::pid() const { return proc_ ? proc_->pid : 0; }

Result<Json> Browser::browserCall(const Ctx& ctx, const std::string& method, Json params, Duration deadline) {
  LW_TRY(auto o, op(ctx, deadline));
  if (!conn_) return std::unexpected(browserClosedError());
  auto r = conn_->call(o->ctx(), "", method, std::move(params));
  if (!r) return std::unexpected(failure(ctx, r.error()));
  return r;
}

// ---------------------------------------------------------------------------------------
// Tabs

std::set<std::string> Browser::pageTargetIDs() {
  std::set<std::string> ids;
  if (!ctx_ || !conn_) return ids;
  auto [c, cancel] = Context::withTimeout(ctx_, 10s);
  auto r = conn_->call(c, "", "Target.getTargets");
  if (!r) return ids;
  if (auto ti = r->find("targetInfos"); ti != r->end() && ti->is_array()) {
    for (const auto& t : *ti)
      if (t.is_object() && t.value("type", "") == "page") ids.insert(t.value("targetId", ""));
  }
  return ids;
}

std::pair<std::string, bool> Browser::WaitNewPage(const Ctx& ctx, const std::set<std::string>& known,
                                                  Duration timeout) {
  auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    if (Closed()) break;
    for (const auto& id : pageTargetIDs())
      if (!known.count(id)) return {id, true};
    if (!pause(ctx, 600ms)) break;
  }
  return {"", false};
}

Status Browser::CloseTab(const Ctx& ctx, const std::string& targetId) {
  auto r = browserCall(ctx, "Target.closeTarget", Json{{"targetId", targetId}}, 10s);
  // A refusal for a target that is no longer there means closed already.
  if (!r && !r.error().is<ProtocolError>()) return std::unexpected(r.error().wrap("关闭标签页失败: "));
  // The answer comes before the tab has gone (its page is unloaded first).
  const auto until = Clock::now() + 10s;
  while (pageTargetIDs().count(targetId)) {
    if (!r) return std::unexpected(r.error().wrap("关闭标签页失败: "));
    if (Clock::now() > until) return Err("关闭标签页失败: 标签页一直还在");
    LW_CHECK(pause(ctx, 100ms));
  }
  return {};
}

Result<std::pair<std::shared_ptr<Page>, std::function<void()>>> Browser::AttachTab(const Ctx& ctx,
                                                                                  const std::string& targetId) {
  if (Closed() || !conn_) return std::unexpected(browserClosedError().wrap("接管新标签页失败: "));
  auto s = conn_->attach(ctx_, targetId);
  if (!s) return std::unexpected(failure(ctx, s.error()).wrap("接管新标签页失败: "));
  std::shared_ptr<Session> sess = *s;
  std::shared_ptr<Page> t(new Page());
  t->conn_ = conn_;
  t->session_ = sess;
  {
    std::lock_guard lk(mu_);
    t->disabledClass_ = disabledClass_;
  }
  // The tab's session context: ends when the tab goes away, the caller releases it, or the
  // browser ends. Close() of the tab only marks it closed.
  auto [tctx, tcancel] = Context::withCancel(sess->ctx());
  t->ctx_ = tctx;
  t->cancel_ = tcancel;
  auto release = [sess] { sess->detach(); };
  // Attach by running a script in it. Bounded, so a tab that never answers cannot hold the
  // caller forever.
  auto st = [&]() -> Status {
    LW_TRY(auto o, t->op(ctx, 60s));
    LW_CHECK(t->call(ctx, o->ctx(), "Runtime.evaluate", Json{{"expression", "1"}, {"returnByValue", true}}));
    LW_CHECK(t->call(ctx, o->ctx(), "Page.enable"));
    return {};
  }();
  if (!st) {
    Error e = t->failure(ctx, st.error());
    release();
    t->Close();
    return std::unexpected(e.wrap("接管新标签页失败: "));
  }
  return std::make_pair(t, std::function<void()>(release));
}

}  // namespace lanwo::cdp
