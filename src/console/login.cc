/*
 * Runs QR logins from the request to the stored account. Start records a session, prepares a fresh
 * profile, launches a browser on it and leaves a watch thread behind; watch looks at the page once
 * per tick until a token appears, and finishLogin then stores the account and files the browser
 * under its id. Poll and Cancel work on the same session from other threads. The code copies
 * pointers out under a lock and does slow work, such as closing, joining and page calls, after
 * releasing it.
 */
#include "console/login.h"
#include "console/login_parts.h"

#include <atomic>
#include <optional>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "base/record.h"
#include "base/text.h"
#include "console/capture.h"
#include "console/entry.h"
#include "console/page.h"
#include "mp/client.h"
#include "mp/origin.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lanwo::console {

using namespace detail;

// Built once, at the first call. A field added to LoginState reaches loginStateJSON only when it
// is listed here as well.
const Members<LoginState>& loginStateMembers() {
  static const Members<LoginState> m = {
      member("id", &LoginState::id),
      member("status", &LoginState::status),
      member("message", &LoginState::message),
      member("accountId", &LoginState::accountId),
      member("nickName", &LoginState::nickName),
      member("headImg", &LoginState::headImg),
      member("browserAlive", &LoginState::browserAlive),
      member("startedAt", &LoginState::startedAt),
  };
  return m;
}
Json loginStateJSON(const LoginState& s) { return writeRecord(s, loginStateMembers()); }
LoginManager::LoginManager(mp::Store& store, Resolve resolve, LoginAt loginAt, Logger onLog)
    : LoginManager(store, std::move(resolve), std::move(loginAt), std::move(onLog), Options{}) {}

LoginManager::LoginManager(mp::Store& store, Resolve resolve, LoginAt loginAt, Logger onLog, Options opts)
    : store_(store),
      resolve_(std::move(resolve)),
      loginAt_(std::move(loginAt)),
      onLog_(std::move(onLog)),
      opts_(opts),
      uses_(std::make_shared<Uses>()) {
  std::tie(life_, endLife_) = Context::withCancel(Context::background());
  // Started last, because the thread gets this and may use life_ and the other members as soon as
  // it runs.
  janitor_ = std::thread([this] { janitor(); });
}
LoginManager::~LoginManager() {
  std::vector<std::shared_ptr<Session>> all;
  std::vector<std::shared_ptr<Watcher>> threads;
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    for (auto& [id, s] : sessions_) all.push_back(s);
    // Taking the watchers out lets them be joined after mu_ is released. A watch thread may be in
    // finishLogin waiting for mu_, and joining it with the lock held would deadlock.
    threads.swap(watchers_);
  }
  endLife_();
  {
    // The flag changes under the lock that goes with cv, so a waiter between its test and its
    // sleep cannot miss the notification that follows.
    std::lock_guard lk(uses_->mu);
    uses_->stop = true;
  }
  uses_->cv.notify_all();
  if (janitor_.joinable()) janitor_.join();
  for (auto& s : all) {
    CancelFn c;
    {
      std::lock_guard lk(s->mu);
      c = s->cancel;
    }
    if (c) c();
  }
  for (auto& w : threads)
    if (w->thread.joinable()) w->thread.join();
  // Comes after the joins, when no watch thread is left to file another browser in browsers_.
  CloseAll();
}
void LoginManager::log(const std::string& line) const {
  if (onLog_) onLog_(line);
}
bool LoginManager::stopping() const {
  std::lock_guard lk(mu_);
  return stopping_;
}
std::string LoginManager::loginURL() const {
  std::string u = loginAt_ ? trimSpace(loginAt_()) : std::string();
  // An address of blanks only counts as not configured and gives the console root.
  return u.empty() ? mp::ConsoleRoot() : u;
}
// Overwrites whatever status is there. A caller that must not replace an outcome, such as Start
// after a cancel, has to check first.
void LoginManager::setState(const std::shared_ptr<Session>& s, const std::string& status,
                            const std::string& message) {
  std::lock_guard lk(s->mu);
  s->state.status = status;
  s->state.message = message;
  if (finalStatus(status)) s->endedAt = Clock::now();
}
void LoginManager::reap() {
  std::vector<std::shared_ptr<Watcher>> ended;
  std::vector<std::pair<std::string, std::shared_ptr<Session>>> sessions;
  {
    std::lock_guard lk(mu_);
    for (auto it = watchers_.begin(); it != watchers_.end();) {
      // done is the last thing a watch thread sets, so the join below hardly waits, and a login
      // still under way does not hold up the new one.
      if ((*it)->done.load()) {
        ended.push_back(std::move(*it));
        it = watchers_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [id, s] : sessions_) sessions.emplace_back(id, s);
  }
  for (auto& w : ended)
    if (w->thread.joinable()) w->thread.join();
  const auto now = Clock::now();
  std::vector<std::string> forget;
  for (auto& [id, s] : sessions) {
    std::lock_guard lk(s->mu);
    if (finalStatus(s->state.status) && now - s->endedAt >= opts_.keepFinished) forget.push_back(id);
  }
  if (forget.empty()) return;
  std::lock_guard lk(mu_);
  for (auto& id : forget) sessions_.erase(id);
}
Result<std::string> LoginManager::Start(const Ctx& ctx) {
  reap();
  auto s = std::make_shared<Session>();
  std::string id;
  {
    std::lock_guard lk(mu_);
    // The clock gives the id, and the loop steps past one already in use: with "lg100" in the
    // table the next login becomes "lg101". The id also names the profile directory, so logins in
    // the table do not share one.
    int64_t n = Time::now().unixNano();
    while (sessions_.count("lg" + std::to_string(n))) n++;
    id = "lg" + std::to_string(n);
    // Written without s->mu: no other thread can reach the session before it is in sessions_, and
    // mu_ is held until then.
    s->state.id = id;
    s->state.status = "starting";
    s->state.message = "正在准备浏览器…";
    s->state.startedAt = Time::now();
    s->profileDir = platform::joinPath(store_.dataDir(), "profiles", id);
    sessions_[id] = s;
  }

  Result<std::string> exe = Err(kClosing);
  if (!stopping()) exe = resolve_ ? resolve_(ctx) : Result<std::string>(Err("没有浏览器解析器"));
  // Resolving may take long (a download): the application may have begun to end meanwhile.
  if (exe && stopping()) exe = Err(kClosing);
  if (!exe) {
    setState(s, "failed", "启动失败: " + exe.error().message());
    return id;
  }
  log("使用浏览器: " + *exe);
  if (auto made = platform::makeDirs(s->profileDir); !made) {
    setState(s, "failed", "创建浏览器数据目录失败: " + made.error().message());
    return id;
  }
  // Derived from life_, not from ctx, since the login goes on after Start has returned and the
  // caller's context may have ended.
  auto [lctx, cancel] = Context::withCancel(life_);
  {
    std::lock_guard lk(s->mu);
    s->cancel = cancel;
    s->state.status = "starting";
    s->state.message = "正在启动浏览器，请稍候…";
  }
  // A failed start says why, unless the login was cancelled meanwhile (which says so).
  auto failed = [&](const std::string& why) {
    // Must be worked out before cancel() below, which ends lctx itself and would make any failure
    // look like a cancel. Neither the caller nor the manager having ended leaves Cancel as the
    // cause, and Cancel writes the state on its own.
    const bool cancelledByUser = lctx->done() && !ctx->done() && !stopping();
    cancel();
    if (cancelledByUser) return;
    if (stopping()) return setState(s, "failed", std::string("启动浏览器失败: ") + kClosing);
    setState(s, "failed", startsWith(why, "启动浏览器失败: ") ? why : "启动浏览器失败: " + why);
  };
  // The start ends with the login (a cancel, the manager's end) or with the caller.
  Either start(lctx, ctx);
  if (auto cleared = ClearProfile(start.ctx(), s->profileDir, ownPids(), onLog_, opts_.leftovers); !cleared) {
    failed(cleared.error().message());
    return id;
  }
  makeRoom();
  auto b = launch(start.ctx(), *exe, s->profileDir, "");
  if (!b) {
    failed(b.error().message());
    return id;
  }
  console::prepare(**b);
  // In the session before the login page is asked for: a cancel or a shutdown closes it.
  {
    std::lock_guard lk(s->mu);
    s->browser = *b;
  }
  if (auto opened = openStartPage(start.ctx(), **b, loginURL()); !opened) {
    (*b)->Close();
    failed(opened.error().message());
    return id;
  }
  {
    std::lock_guard lk(s->mu);
    // A Cancel may have come in while the page was opening; its "cancelled" must not turn back
    // into "waiting".
    if (s->state.status == "starting") {
      s->state.status = "waiting";
      s->state.message = "请在弹出的浏览器窗口里用微信扫描二维码";
    }
  }
  // The browser is in the session before the flag is read: a CloseAll that set the flag
  // earlier has missed it and it is closed here; one that sets it later finds it.
  bool closing;
  {
    std::lock_guard lk(mu_);
    closing = stopping_;
    // The flag is read and the watcher added under one hold of mu_. The destructor therefore
    // either finds this watcher and joins it, or has set the flag first and no thread is started.
    if (!closing) {
      auto w = std::make_shared<Watcher>();
      Watcher* self = w.get();
      // The thread gets a bare pointer to its Watcher, not a share in it: a last share dropped on
      // the thread itself would destroy a std::thread that is still joinable, which terminates the
      // program. The Watcher stays valid because reap and the destructor join before letting go of
      // it.
      w->thread = std::thread([this, s, c = lctx, self] {
        watch(s, c);
        self->done.store(true);
      });
      watchers_.push_back(std::move(w));
    }
  }
  if (closing) {
    cancel();
    (*b)->Close();
    setState(s, "failed", std::string("启动浏览器失败: ") + kClosing);
  }
  return id;
}
void LoginManager::watch(const std::shared_ptr<Session>& s, Ctx ctx) {
  const auto deadline = Clock::now() + opts_.limit;
  bool scanned = false, reloginLogged = false;
  for (;;) {
    // Waiting comes first, so the page gets one tick before the first look, and each continue
    // below passes through this check for a cancel.
    if (ctx->waitUntil(Clock::now() + opts_.tick)) {
      setState(s, "cancelled", "已取消登录");
      return;
    }
    std::shared_ptr<cdp::Browser> b;
    {
      std::lock_guard lk(s->mu);
      b = s->browser;
    }
    if (Clock::now() > deadline) {
      setState(s, "failed", "扫码超时（5 分钟），请重新发起登录");
      if (b) b->Close();
      return;
    }
    if (!b) {
      setState(s, "failed", "浏览器已关闭");
      return;
    }
    auto snap = Snapshot(*b, ctx);
    if (!snap) {
      // A look can fail while the page is navigating; as long as the browser answers, the next
      // tick tries again.
      if (b->Alive()) continue;
      if (ctx->done()) continue;  // a cancel closed it: the next tick says so
      setState(s, "failed", "浏览器窗口已关闭，登录中止");
      // The page is gone; a process still running (another window of the user's) would keep
      // holding the profile.
      b->Close();
      return;
    }
    if (!snap->Token.empty()) {
      std::vector<mp::Cookie> cookies;
      // Missing cookies do not stop the login: the account is then stored with the token and an
      // empty list.
      if (auto c = ConsoleCookies(*b, ctx)) {
        cookies = std::move(*c);
      } else {
        log("读取 cookie 失败（继续）: " + c.error().message());
      }
      // The token can appear before the account's name. With the defaults this waits up to 10 ×
      // 800 ms = 8 s, plus the time of the looks, and stops as soon as either name is there.
      // Cookies are read again with each new snapshot so that the two belong together; if no name
      // comes, the login is finished without one.
      for (int i = 0; i < opts_.nameTries && snap->NickName.empty() && snap->UserName.empty(); i++) {
        if (!sleepFor(ctx, opts_.nameWait)) break;
        auto again = Snapshot(*b, ctx);
        if (!again) continue;
        snap = std::move(again);
        if (auto c = ConsoleCookies(*b, ctx)) cookies = std::move(*c);
      }
      finishLogin(s, *snap, cookies);
      return;
    }
    auto text = b->PageText(ctx);
    // Text that could not be read becomes empty and matches none of the phrases below.
    std::string t = text ? *text : std::string();
    if (contains(t, "请重新登录")) {
      if (ClickRelogin(*b, ctx) && !reloginLogged) {
        reloginLogged = true;
        log("页面停在「请重新登录」，已点「登录」进入扫码页");
      }
    }
    // The flag lets this state be written once, though the phrase may stay on the page for many
    // ticks.
    if (!scanned && (contains(t, "扫描成功") || contains(t, "请在手机上确认") || contains(t, "已扫描"))) {
      scanned = true;
      setState(s, "scanned", "已扫码，请在手机上点击确认");
    }
  }
}
void LoginManager::finishLogin(const std::shared_ptr<Session>& s, const mp::SessionSnapshot& snap,
                               const std::vector<mp::Cookie>& cookies) {
  mp::Account a;
  a.nickName = snap.NickName;
  a.userName = snap.UserName;
  a.headImg = snap.HeadImg;
  a.token = snap.Token;
  a.cookies = cookies;
  a.profileDir = s->profileDir;
  a.source = "浏览器扫码";
  a.loginAt = Time::now();
  a.lastCheck = a.loginAt;
  a.valid = true;
  // The id used from here on is the one Upsert answers; the account built above has none. A failed
  // store ends the login before its browser is filed.
  auto stored = store_.Upsert(std::move(a));
  if (!stored) {
    setState(s, "failed", "保存账号失败: " + stored.error().message());
    return;
  }
  std::shared_ptr<cdp::Browser> b;
  {
    std::lock_guard lk(s->mu);
    b = s->browser;
  }
  if (b) {
    std::shared_ptr<cdp::Browser> old;
    {
      std::lock_guard lk(mu_);
      auto it = browsers_.find(stored->id);
      // A new login of a known account replaces its earlier browser. The entry is exchanged under
      // mu_, so lookups find the new one, and the old one is closed after the lock is released.
      // The comparison keeps a browser that is already filed from being closed as its own
      // predecessor.
      if (it != browsers_.end() && it->second != b) old = it->second;
      browsers_[stored->id] = b;
    }
    if (old) old->Close();
  }
  std::string name = stored->nickName.empty() ? stored->userName : stored->nickName;
  log(fmt::format("登录成功：{}（token={}…）", name, mp::tokenHead(stored->token)));
  {
    // Written in one hold of the lock and after browsers_ was filled, so a Poll that sees
    // "success" also sees the account id, and the account's browser has been filed by then.
    std::lock_guard lk(s->mu);
    s->state.status = "success";
    s->state.message = "登录成功：" + name;
    s->state.accountId = stored->id;
    s->state.nickName = stored->nickName;
    s->state.headImg = stored->headImg;
  }
  // The login's browser is now an idle account browser: the budget looks at it.
  {
    std::lock_guard lk(uses_->mu);
    uses_->changes++;
  }
  uses_->cv.notify_all();
}
std::optional<LoginState> LoginManager::Poll(const std::string& id) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lk(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    s = it->second;
  }
  LoginState st;
  std::shared_ptr<cdp::Browser> b;
  {
    std::lock_guard lk(s->mu);
    st = s->state;
    b = s->browser;
  }
  // Asked outside both locks, and set in the copy only; the session's own field is not updated.
  if (b) st.browserAlive = b->Alive();
  return st;
}
void LoginManager::Cancel(const std::string& id) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lk(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    s = it->second;
  }
  CancelFn c;
  std::shared_ptr<cdp::Browser> b;
  {
    std::lock_guard lk(s->mu);
    // An ended login keeps its outcome (and a logged-in one its browser, now the account's).
    if (finalStatus(s->state.status)) return;
    c = s->cancel;
    b = s->browser;
  }
  // The context ends before the browser closes, so that watch, finding its page gone, sees a
  // cancelled login and does not report a closed window.
  if (c) c();
  if (b) b->Close();
  // Set here instead of being left to watch, whose next tick may be a while off; during a start
  // there is no watch thread yet, and Start relies on this line for the outcome.
  setState(s, "cancelled", "已取消登录");
}
std::shared_ptr<cdp::Browser> LoginManager::LoginBrowser(const std::string& id) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lk(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    s = it->second;
  }
  std::lock_guard lk(s->mu);
  return s->browser;
}
std::vector<std::shared_ptr<cdp::Browser>> LoginManager::loginBrowsers(bool underWayOnly) {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, s] : sessions_) sessions.push_back(s);
  }
  std::vector<std::shared_ptr<cdp::Browser>> out;
  // The sessions were copied first because mu_ and a session's lock are not held together. A login
  // may therefore end between the two steps, and the answer is a picture of the moment each one
  // was read.
  for (auto& s : sessions) {
    std::lock_guard lk(s->mu);
    if (s->browser && !(underWayOnly && finalStatus(s->state.status))) out.push_back(s->browser);
  }
  return out;
}
void LoginManager::Shutdown() {
  {
    std::lock_guard lk(mu_);
    // Set before CloseAll: a start whose browser comes too late for that sweep then finds the flag
    // and closes the browser itself. The watch threads are ended here but joined in the
    // destructor.
    stopping_ = true;
  }
  endLife_();
  CloseAll();
}

}  // namespace lanwo::console
