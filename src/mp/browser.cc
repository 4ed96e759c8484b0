#include "mp/browser.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/text.h"
#include "mp/cdp_connection.h"
#include "mp/console.h"
#include "platform/process.h"

namespace lanwo::mp {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Error browserClosedError() { return Error::withDetail("浏览器已关闭", BrowserClosed{}); }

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
      "--disable-features=Translate,BlinkGenPropertyTrees",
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
      (void)conn->call(c, "", "Browser.close");
      cancel();
      process.waitUntil(Clock::now() + 3s);
    }
    process.terminate(2s);
    if (conn) conn->close();
    if (!tempDir.empty()) {
      std::error_code ec;
      fs::remove_all(tempDir, ec);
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
  LW_TRY(std::string rnd, randomBytes(6));
  fs::path dir = fs::temp_directory_path() / ("lanwo-browser-" + hexEncode(rnd));
  std::error_code ec;
  if (!fs::create_directory(dir, ec) || ec)
    return Err(fmt::format("创建临时配置目录失败: {}", ec ? ec.message() : dir.string()));
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  return dir.string();
}

std::string remoteText(const Json& obj) {
  if (!obj.is_object()) return "";
  if (obj.value("type", "") == "undefined") return "";
  if (auto v = obj.find("value"); v != obj.end()) {
    if (v->is_string()) return v->get<std::string>();
    if (v->is_null()) return "";
    return v->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (auto u = obj.find("unserializableValue"); u != obj.end() && u->is_string()) return u->get<std::string>();
  return obj.value("description", "");
}

Error exceptionError(const Json& d) {
  ScriptException ex;
  ex.text = d.value("text", "");
  ex.line = d.value("lineNumber", int64_t{0});
  ex.column = d.value("columnNumber", int64_t{0});
  if (auto e = d.find("exception"); e != d.end() && e->is_object()) ex.description = e->value("description", "");
  std::string msg = fmt::format("exception {} ({}:{})", quote(ex.text), ex.line, ex.column);
  if (!ex.description.empty()) msg += ": " + ex.description;
  return Error::withDetail(msg, std::move(ex));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Lifecycle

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
    Error e = b->closedOr(st.error());
    b->Close();
    return std::unexpected(e.wrap("启动浏览器失败: "));
  }
  return b;
}

Status Browser::start(const std::string& startURL, int width, int height) {
  auto proc = std::make_shared<Proc>();
  std::vector<std::string> argv = {execPath_};
  for (auto& s : browserSwitches(profileDir_, width, height, instanceTag_)) argv.push_back(std::move(s));
  // The client's own switches: the pipe, a private profile when none was given, and the
  // sandbox switch Chromium insists on when run as root.
  argv.push_back("--remote-debugging-pipe");
  if (profileDir_.empty()) {
    LW_TRY(proc->tempDir, makeTempProfile());
    argv.push_back("--user-data-dir=" + proc->tempDir);
  }
  if (geteuid() == 0) {
    noteRootOnce();
    argv.push_back("--no-sandbox");
  }
  argv.push_back("about:blank");

  LW_TRY(auto toBrowser, platform::makePipe());    // the browser reads commands on fd 3
  LW_TRY(auto fromBrowser, platform::makePipe());  // and writes messages on fd 4
  platform::Fd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  platform::SpawnOptions so;
  so.argv = argv;
  so.fds = {{toBrowser.first.get(), 3}, {fromBrowser.second.get(), 4}};
  so.newProcessGroup = true;
  so.stdoutFd = devnull.get();
  so.stderrFd = devnull.get();
  auto spawned = platform::Process::spawn(so);
  toBrowser.first.reset();
  fromBrowser.second.reset();
  if (!spawned) {
    if (!proc->tempDir.empty()) {
      std::error_code ec;
      fs::remove_all(proc->tempDir, ec);
    }
    return std::unexpected(spawned.error());
  }
  proc->pid = spawned->pid();
  proc->process = std::move(*spawned);
  auto conn = cdp::Connection::create(std::move(fromBrowser.first), std::move(toBrowser.second));
  if (conn) proc->conn = *conn;
  proc_ = proc;
  std::thread([proc, a = allocCtx_, c = allocCancel_] { proc->run(a, c); }).detach();
  if (!conn) {
    allocCancel_();
    return std::unexpected(conn.error());
  }
  conn_ = *conn;
  // The pipe's end is the end of the browser.
  conn_->ctx()->onDone([cancel = allocCancel_] { cancel(); });

  // The initial blank page.
  std::string targetId;
  auto until = Clock::now() + 30s;
  for (;;) {
    auto [c, cancel] = Context::withTimeout(allocCtx_, 10s);
    LW_TRY(Json r, conn_->call(c, "", "Target.getTargets"));
    if (auto ti = r.find("targetInfos"); ti != r.end() && ti->is_array()) {
      for (const auto& t : *ti) {
        if (t.is_object() && t.value("type", "") == "page") {
          targetId = t.value("targetId", "");
          break;
        }
      }
    }
    if (!targetId.empty()) break;
    if (Clock::now() > until) return Err("浏览器没有打开页面");
    LW_CHECK(sleepFor(allocCtx_, 100ms));
  }
  LW_TRY(session_, conn_->attach(allocCtx_, targetId));
  session_->ctx()->onDone([cancel = cancel_] { cancel(); });
  LW_CHECK(call(ctx_, "Page.enable"));
  LW_CHECK(call(ctx_, "Network.enable"));
  if (!startURL.empty()) LW_CHECK(navigateIn(ctx_, startURL));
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

bool Browser::Closed() {
  std::lock_guard lk(mu_);
  return closed_ || !ctx_ || ctx_->done();
}

int Browser::pid() const { return proc_ ? proc_->pid : 0; }

Ctx Browser::sessionCtx() { return ctx_ ? ctx_ : Context::background(); }

Result<std::pair<Ctx, CancelFn>> Browser::opCtx(Duration d) {
  std::lock_guard lk(mu_);
  if (closed_ || !ctx_ || ctx_->done()) return std::unexpected(browserClosedError());
  return Context::withTimeout(ctx_, d);
}

Error Browser::closedOr(Error e) {
  if (e.is<cdp::ConnectionClosed>() || e.is<cdp::TargetClosed>()) return browserClosedError();
  if (e.is<Canceled>() && Closed()) return browserClosedError();
  return e;
}

Result<Json> Browser::call(const Ctx& opctx, const std::string& method, Json params) {
  if (!session_) return std::unexpected(browserClosedError());
  auto r = session_->call(opctx, method, std::move(params));
  if (!r) return std::unexpected(closedOr(r.error()));
  return r;
}

Result<Json> Browser::pageCall(const Ctx&, const std::string& method, Json params, Duration deadline) {
  LW_TRY(auto oc, opCtx(deadline));
  return call(oc.first, method, std::move(params));
}

Result<Json> Browser::browserCall(const Ctx&, const std::string& method, Json params, Duration deadline) {
  LW_TRY(auto oc, opCtx(deadline));
  if (!conn_) return std::unexpected(browserClosedError());
  auto r = conn_->call(oc.first, "", method, std::move(params));
  if (!r) return std::unexpected(closedOr(r.error()));
  return r;
}

bool Browser::Alive() {
  auto r = evaluate(4s, "1");
  return r.has_value();
}

bool Browser::AliveCached() {
  {
    std::lock_guard lk(mu_);
    if (aliveCachedAt_ && Clock::now() - *aliveCachedAt_ < 2s) return aliveVal_;
  }
  bool v = Closed() ? false : Alive();
  std::lock_guard lk(mu_);
  aliveVal_ = v;
  aliveCachedAt_ = Clock::now();
  return v;
}

// ---------------------------------------------------------------------------------------
// Basic page operations

Result<Json> Browser::evaluate(Duration d, const std::string& expression, bool consoleGroup) {
  LW_TRY(auto oc, opCtx(d));
  Json p = {{"expression", expression}, {"returnByValue", true}};
  if (consoleGroup) {
    p["objectGroup"] = "console";
    p["includeCommandLineAPI"] = true;
  }
  LW_TRY(Json r, call(oc.first, "Runtime.evaluate", std::move(p)));
  if (auto ex = r.find("exceptionDetails"); ex != r.end() && ex->is_object()) return std::unexpected(exceptionError(*ex));
  auto res = r.find("result");
  return res != r.end() ? *res : Json::object();
}

Result<std::string> Browser::evalText(Duration d, const std::string& script) {
  LW_TRY(Json obj, evaluate(d, script));
  return remoteText(obj);
}

Result<bool> Browser::evalBool(Duration d, const std::string& script) {
  LW_TRY(Json obj, evaluate(d, script));
  auto v = obj.find("value");
  if (v == obj.end() || !v->is_boolean())
    return Err(fmt::format("脚本结果不是布尔值: {}", obj.value("type", "")));
  return v->get<bool>();
}

Result<std::string> Browser::Eval(const Ctx&, const std::string& script) { return evalText(20s, script); }

Status Browser::navigateIn(const Ctx& opctx, const std::string& url) {
  bool sameDocument = false;
  auto ev = session_->waitEvent(opctx, "Page.loadEventFired", [&]() -> Status {
    LW_TRY(Json r, call(opctx, "Page.navigate", Json{{"url", url}}));
    std::string errText = r.value("errorText", "");
    if (!errText.empty()) return Err(errText);
    if (r.value("loaderId", "").empty()) {
      sameDocument = true;  // no load event follows
      return Err("same document");
    }
    return {};
  });
  if (ev || sameDocument) return {};
  return std::unexpected(closedOr(ev.error()));
}

Status Browser::Navigate(const Ctx&, const std::string& url) {
  LW_TRY(auto oc, opCtx(60s));
  return navigateIn(oc.first, url);
}

Result<std::string> Browser::CurrentURL(const Ctx&) {
  LW_TRY(Json obj, evaluate(10s, "document.location.toString()", true));
  return remoteText(obj);
}

Result<std::string> Browser::PageText(const Ctx& ctx) {
  return Eval(ctx, "String(document.body ? document.body.innerText : '')");
}

Result<std::vector<Cookie>> Browser::Cookies(const Ctx&) {
  LW_TRY(auto oc, opCtx(15s));
  std::string root = ConsoleRoot();
  std::string plain = startsWith(root, "https://") ? "http://" + root.substr(8) : root;
  LW_TRY(Json r, call(oc.first, "Network.getCookies", Json{{"urls", Json::array({root, plain})}}));
  std::vector<Cookie> out;
  const std::string& dom = CookieDomain();
  if (auto cs = r.find("cookies"); cs != r.end() && cs->is_array()) {
    for (const auto& c : *cs) {
      if (!c.is_object()) continue;
      Cookie k;
      k.domain = c.value("domain", "");
      if (!contains(k.domain, dom)) continue;
      k.name = c.value("name", "");
      k.value = c.value("value", "");
      k.path = c.value("path", "");
      k.expires = c.value("expires", 0.0);
      k.httpOnly = c.value("httpOnly", false);
      k.secure = c.value("secure", false);
      out.push_back(std::move(k));
    }
  }
  return out;
}

namespace {
// Builds the session object out of the page: the token from the address, the account from
// the page globals, tickets from storage. Only the first usable value of a key counts.
constexpr const char* kSnapshotScript = R"JS((() => {
  const out = {};
  const put = (k, v) => {
    if (Object.prototype.hasOwnProperty.call(out, k)) return;
    if (v === undefined || v === null) return;
    let s;
    try { s = String(v); } catch (e) { return; }
    if (s === '' || s === 'undefined' || s === 'null') return;
    out[k] = s;
  };
  try { put('token', new URL(location.href).searchParams.get('token')); } catch (e) {}
  if (!Object.prototype.hasOwnProperty.call(out, 'token')) {
    try {
      const m = String(location.href).match(/[?&]token=(\d+)/);
      if (m) put('token', m[1]);
    } catch (e) {}
  }
  const cands = [];
  let w;
  try { w = (typeof wx !== 'undefined') ? wx : undefined; } catch (e) {}
  if (w !== undefined) {
    for (const k of ['data', 'commonData', 'cgiData']) { try { cands.push(w[k]); } catch (e) {} }
  }
  try { if (typeof wxData !== 'undefined') cands.push(wxData); } catch (e) {}
  if (w !== undefined && w !== null) {
    try {
      for (const k in w) {
        try {
          const v = w[k];
          if (v && typeof v === 'object' && (('nick_name' in v) || ('user_name' in v))) cands.push(v);
        } catch (e) {}
      }
    } catch (e) {}
  }
  for (const o of cands) {
    if (o === undefined || o === null) continue;
    const g = (n) => { try { return o[n]; } catch (e) { return undefined; } };
    put('nickName', g('nick_name')); put('nickName', g('nickname'));
    put('userName', g('user_name')); put('userName', g('username'));
    put('headImg', g('head_img')); put('headImg', g('headimgurl')); put('headImg', g('head_img_url'));
    put('ticket', g('ticket'));
    put('fingerprint', g('fingerprint')); put('fingerprint', g('fp')); put('fingerprint', g('finger_print'));
    put('passTicket', g('pass_ticket')); put('passTicket', g('passTicket'));
    put('biz', g('biz')); put('biz', g('__biz'));
  }
  for (const name of ['localStorage', 'sessionStorage']) {
    try {
      const s = window[name];
      for (let i = 0; i < s.length; i++) {
        try {
          const k = s.key(i);
          const lk = String(k).toLowerCase();
          if (lk.includes('ticket')) put('passTicket', s.getItem(k));
          if (lk.includes('fingerprint')) put('fingerprint', s.getItem(k));
        } catch (e) {}
      }
    } catch (e) {}
  }
  out.url = String(location.href);
  return JSON.stringify(out);
})())JS";
}  // namespace

Result<SessionSnapshot> Browser::Snapshot(const Ctx& ctx) {
  LW_TRY(std::string text, Eval(ctx, kSnapshotScript));
  auto parsed = parseJSON(text);
  if (!parsed) return std::unexpected(parsed.error().wrap("解析页面登录态失败: "));
  if (!parsed->is_object()) return Err(fmt::format("解析页面登录态失败: 不是 JSON 对象: {}", cutText(text, 60)));
  std::map<std::string, std::string> m;
  for (auto& [k, v] : parsed->items()) {
    if (!v.is_string()) return Err(fmt::format("解析页面登录态失败: 键 {} 不是文本", quote(k)));
    m[k] = v.get<std::string>();
  }
  auto get = [&](const char* k) {
    auto it = m.find(k);
    return it == m.end() ? std::string() : it->second;
  };
  SessionSnapshot s;
  s.Token = get("token");
  s.NickName = get("nickName");
  s.UserName = get("userName");
  s.HeadImg = get("headImg");
  s.Ticket = get("ticket");
  s.Fingerprint = get("fingerprint");
  s.PassTicket = get("passTicket");
  s.Biz = get("biz");
  s.URL = get("url");
  return s;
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

Result<std::pair<std::shared_ptr<Browser>, std::function<void()>>> Browser::AttachTab(const std::string& targetId) {
  if (Closed() || !conn_) return std::unexpected(browserClosedError().wrap("接管新标签页失败: "));
  auto s = conn_->attach(ctx_, targetId);
  if (!s) return std::unexpected(closedOr(s.error()).wrap("接管新标签页失败: "));
  std::shared_ptr<cdp::Session> sess = *s;
  std::shared_ptr<Browser> t(new Browser());
  t->execPath_ = execPath_;
  t->profileDir_ = profileDir_;
  t->conn_ = conn_;
  t->session_ = sess;
  // The tab's session context: ends when the tab goes away, the caller releases it, or the
  // browser ends. Close() of the tab only marks it closed.
  auto [tctx, tcancel] = Context::withCancel(sess->ctx());
  t->ctx_ = tctx;
  t->cancel_ = tcancel;
  auto release = [sess] { sess->detach(); };
  // Attach by running a script in it. Bounded, so a tab that never answers cannot hold the
  // caller forever.
  auto st = [&]() -> Status {
    LW_TRY(auto oc, t->opCtx(60s));
    LW_CHECK(t->call(oc.first, "Runtime.evaluate", Json{{"expression", "1"}, {"returnByValue", true}}));
    LW_CHECK(t->call(oc.first, "Page.enable"));
    return {};
  }();
  if (!st) {
    Error e = t->closedOr(st.error());
    release();
    t->Close();
    return std::unexpected(e.wrap("接管新标签页失败: "));
  }
  return std::make_pair(t, std::function<void()>(release));
}

// ---------------------------------------------------------------------------------------

Status Browser::pause(const Ctx& ctx, Duration d) {
  Ctx sc = sessionCtx();
  struct W {
    std::mutex mu;
    std::condition_variable cv;
  };
  auto w = std::make_shared<W>();
  auto wake = [w] {
    std::lock_guard lk(w->mu);
    w->cv.notify_all();
  };
  {
    OnDoneGuard g1(ctx, wake);
    OnDoneGuard g2(sc, wake);
    std::unique_lock lk(w->mu);
    w->cv.wait_until(lk, Clock::now() + d, [&] { return ctx->done() || sc->done() || Closed(); });
  }
  if (auto e = ctx->err()) return std::unexpected(*e);
  if (Closed()) return std::unexpected(browserClosedError());
  return {};
}

}  // namespace lanwo::mp
