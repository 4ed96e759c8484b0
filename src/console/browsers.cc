// The account browsers of the login manager: one controlled browser per profile, shared by the
// accounts stored on it, started behind the profile's gate and closed with the manager.
#include "console/login.h"
#include "console/login_parts.h"

#include <atomic>
#include <filesystem>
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
#include "platform/file_ops.h"
#include "platform/folder.h"
#include "platform/files.h"

namespace lanwo::console {

namespace fs = std::filesystem;
using namespace detail;

Result<std::shared_ptr<cdp::Browser>> LoginManager::launch(const Ctx& ctx, const std::string& exe,
                                                           const std::string& profileDir,
                                                           const std::string& ownerTag) {
  // The process lives under the manager; only its start is bounded by the caller.
  auto [bctx, endBrowser] = Context::withCancel(life_);
  Result<std::shared_ptr<cdp::Browser>> b = Err(kClosing);
  {
    OnDoneGuard stop(ctx, endBrowser);
    b = cdp::Browser::Launch(bctx, exe, profileDir, "", kWidth, kHeight, ownerTag);
  }
  if (b && !ctx->done()) return b;
  if (b) (*b)->Close();
  if (ctx->done()) return std::unexpected(ctx->err()->wrap("启动浏览器失败: "));
  return b;
}
Status LoginManager::openStartPage(const Ctx& ctx, cdp::Browser& b, const std::string& url) {
  auto [sctx, cancel] = Context::withTimeout(ctx, opts_.startLimit);
  auto st = b.Navigate(sctx, url);
  const bool late = sctx->done() && !ctx->done();
  cancel();
  if (st) return {};
  if (ctx->done()) return std::unexpected(ctx->err()->wrap("启动浏览器失败: "));
  if (late)
    return Err(fmt::format("启动浏览器失败: 页面 {} 在 {} 秒内没有打开", url,
                           std::chrono::duration_cast<std::chrono::seconds>(opts_.startLimit).count()));
  return std::unexpected(st.error().wrap("启动浏览器失败: "));
}
std::shared_ptr<cdp::Browser> LoginManager::running(const std::string& accountId) {
  std::shared_ptr<cdp::Browser> gone;
  {
    std::lock_guard lk(mu_);
    auto it = browsers_.find(accountId);
    if (it == browsers_.end()) return nullptr;
    if (!it->second->Closed()) return it->second;
    gone = it->second;
    browsers_.erase(it);
  }
  // Its page is gone. The process may still run (a window the user opened himself) and hold
  // the profile that the next start needs: ended here, outside the lock.
  gone->Close();
  return nullptr;
}
std::shared_ptr<cdp::Browser> LoginManager::Browser(const std::string& accountId) {
  {
    std::lock_guard lk(mu_);
    auto it = browsers_.find(accountId);
    if (it == browsers_.end()) return nullptr;
    if (!it->second->Closed()) return leaseLocked(it->second);
  }
  return running(accountId);  // forgets and ends the one whose page is gone
}
bool LoginManager::SessionAlive(const std::string& accountId) {
  auto b = running(accountId);
  return b && b->AliveCached();
}
std::set<int> LoginManager::ownPids() {
  std::set<int> pids;
  for (auto& b : loginBrowsers())
    if (b->pid() > 0) pids.insert(b->pid());
  std::lock_guard lk(mu_);
  for (auto& [id, b] : browsers_)
    if (b->pid() > 0) pids.insert(b->pid());
  for (auto& [dir, b] : starting_)
    if (b->pid() > 0) pids.insert(b->pid());
  return pids;
}
std::shared_ptr<cdp::Browser> LoginManager::shareRunning(const std::string& accountId, const std::string& profileDir) {
  // The logins' browsers too: a login's browser runs on its profile from the start, and is
  // registered for its account only after the account has been stored.
  auto logins = loginBrowsers();
  std::lock_guard lk(mu_);
  auto fits = [&](const std::shared_ptr<cdp::Browser>& b) {
    return b && b->profileDir() == profileDir && !b->Closed();
  };
  std::shared_ptr<cdp::Browser> found;
  // First the browsers EnsureBrowser started (the recorded owners of their profiles) ...
  for (auto& [owner, dir] : profileOwner_) {
    if (dir != profileDir) continue;
    auto it = browsers_.find(owner);
    if (it != browsers_.end() && fits(it->second)) {
      found = it->second;
      break;
    }
  }
  // ... then any other browser of ours on that profile.
  for (auto it = browsers_.begin(); !found && it != browsers_.end(); ++it)
    if (fits(it->second)) found = it->second;
  for (auto it = logins.begin(); !found && it != logins.end(); ++it)
    if (fits(*it)) found = *it;
  if (!found) return nullptr;
  browsers_[accountId] = found;
  return leaseLocked(found);
}
void LoginManager::endStale(const std::string& profileDir) {
  auto logins = loginBrowsers();
  std::vector<std::shared_ptr<cdp::Browser>> stale;
  {
    std::lock_guard lk(mu_);
    for (auto it = browsers_.begin(); it != browsers_.end();) {
      if (it->second->profileDir() == profileDir && it->second->Closed()) {
        stale.push_back(it->second);
        it = browsers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& b : logins)
    if (b->profileDir() == profileDir && b->Closed()) stale.push_back(b);
  for (auto& b : stale) b->Close();
}
Result<std::shared_ptr<cdp::Browser>> LoginManager::EnsureBrowser(const Ctx& ctx, const mp::Account& account) {
  if (stopping()) return Err(kClosing);
  if (auto b = Browser(account.id)) return b;
  std::string name = account.nickName.empty() ? (account.userName.empty() ? account.id : account.userName)
                                              : account.nickName;
  if (account.profileDir.empty()) return Err("账号没有浏览器数据目录，无法打开签名浏览器");
  const std::string sharedLine = "「" + name + "」与同一登录态的公众号共用浏览器（发布前会自动切到目标号）";
  if (auto b = shareRunning(account.id, account.profileDir)) {
    log(sharedLine);
    return b;
  }
  const std::string missing = "浏览器数据目录不存在: " + account.profileDir;
  auto isFolder = [&] {
    auto i = platform::pathFacts(account.profileDir);
    return i && i->kind == platform::EntryKind::Folder;
  };
  if (!isFolder()) return Err(missing);
  LW_TRY(std::string exe, resolve_ ? resolve_(ctx) : Result<std::string>(Err("没有浏览器解析器")));

  // One start per profile at a time; whoever waited finds the browser the other one started.
  // The wait is the caller's: it ends when the caller stops.
  auto gate = gates_.forProfile(account.profileDir);
  std::unique_lock started(*gate, std::defer_lock);
  while (!started.try_lock_for(std::chrono::milliseconds(100))) {
    LW_CHECK(ctx->check());
    if (stopping()) return Err(kClosing);
  }
  if (stopping()) return Err(kClosing);
  // A browser the budget is closing on this profile holds it until it has ended.
  auto closingHere = [&] {
    std::lock_guard lk(mu_);
    return closingOn_.count(account.profileDir) > 0;
  };
  while (closingHere()) {
    LW_CHECK(sleepFor(ctx, std::chrono::milliseconds(50)));
    if (stopping()) return Err(kClosing);
  }
  if (auto b = Browser(account.id)) return b;
  if (auto b = shareRunning(account.id, account.profileDir)) {
    log(sharedLine);
    return b;
  }
  // A browser of ours whose page is gone may still hold the profile: ended before the start.
  endStale(account.profileDir);
  if (!isFolder()) return Err(missing);
  // A browser that a killed run left on the profile holds its lock: ended before the start.
  LW_CHECK(ClearProfile(ctx, account.profileDir, ownPids(), onLog_, opts_.leftovers));
  makeRoom();
  log("为「" + name + "」启动签名浏览器…");
  auto launched = launch(ctx, exe, account.profileDir, account.id);
  if (!launched) return stopping() ? Err(kClosing) : std::unexpected(launched.error());
  auto b = std::move(*launched);
  console::prepare(*b);
  // Known as starting before the console page is asked for: Shutdown closes it meanwhile.
  bool closing;
  {
    std::lock_guard lk(mu_);
    closing = stopping_;
    if (!closing) starting_[account.profileDir] = b;
  }
  if (closing) {
    b->Close();
    return Err(kClosing);
  }
  // The console's cookies the profile lost when its browser was closed (a session cookie
  // lives only as long as its browser) come back from the account's record.
  if (account.cookies && !account.cookies->empty()) {
    if (auto put = RestoreConsoleCookies(*b, ctx, *account.cookies); !put)
      log("恢复登录 cookie 失败（继续）：" + put.error().message());
    else if (*put > 0)
      log(fmt::format("已为「{}」恢复 {} 个登录 cookie", name, *put));
  }
  Status opened = openStartPage(ctx, *b, mp::ConsoleRoot());
  std::string dir;
  std::shared_ptr<cdp::Browser> leased;
  {
    std::lock_guard lk(mu_);
    if (auto it = starting_.find(account.profileDir); it != starting_.end() && it->second == b) starting_.erase(it);
    closing = stopping_;
    if (opened && !closing) {
      browsers_[account.id] = b;
      profileOwner_[account.id] = account.profileDir;
      dir = captureDir_;
      leased = leaseLocked(b);
    }
  }
  if (!opened || closing) {
    // A start that failed, or one made while the application closed its browsers (nobody
    // would close this one).
    b->Close();
    if (closing) return Err(kClosing);
    return std::unexpected(opened.error());
  }
  started.unlock();
  if (!dir.empty()) {
    if (auto path = StartCapture(*b, dir)) log("已开启接口抓包：" + *path);
  }
  if (IsReloginPage(*b, ctx) && ClickRelogin(*b, ctx)) {
    log("「" + name + "」登录态已失效，已在浏览器里点「登录」，请扫码");
    KeepOpen(b, opts_.limit);  // the QR code waits in it
  }
  return leased;
}
void LoginManager::CloseAccountBrowser(const std::string& accountId) {
  std::shared_ptr<cdp::Browser> b;
  bool used = false;
  {
    std::lock_guard lk(mu_);
    auto it = browsers_.find(accountId);
    if (it != browsers_.end()) {
      b = it->second;
      browsers_.erase(it);
    }
    profileOwner_.erase(accountId);
    if (b) {
      for (auto& [id, other] : browsers_)
        if (other == b) used = true;
    }
  }
  if (b && !used) b->Close();
}
void LoginManager::CloseAll() {
  std::vector<std::shared_ptr<cdp::Browser>> all;
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, b] : browsers_) all.push_back(b);
    browsers_.clear();
    for (auto& [dir, b] : starting_) all.push_back(b);
    starting_.clear();
    for (auto& [id, s] : sessions_) sessions.push_back(s);
  }
  for (auto& s : sessions) {
    std::lock_guard lk(s->mu);
    if (s->browser) all.push_back(s->browser);
  }
  for (auto& b : all) b->Close();
}
void LoginManager::SetCaptureDir(std::string dir) {
  std::lock_guard lk(mu_);
  captureDir_ = std::move(dir);
}

}  // namespace lanwo::console
