#include "app/app_client.h"

#include "app/app.h"
#include "base/text.h"
#include <fmt/format.h>

#include "console/signer.h"
#include "console/switch.h"

namespace lanwo::app {

mp::Client clientFor(App& app, const mp::Account& acc) {
  mp::Client c = mp::NewClient(acc, app.settings());
  c.OnLog = app.logger();
  c.Signer = console::signerFor(app.logins().Browser(acc.id));
  return c;
}

mp::Client clientForTask(App& app, Logger taskLog, const mp::Account& acc) {
  mp::Client c = clientFor(app, acc);
  Logger appLog = app.logger();
  c.OnLog = [taskLog = std::move(taskLog), appLog = std::move(appLog)](const std::string& line) {
    if (taskLog) taskLog(line);
    if (appLog) appLog(line);
  };
  return c;
}

namespace {

std::string shownName(const mp::SessionSnapshot& s) { return s.NickName.empty() ? s.UserName : s.NickName; }

}  // namespace

bool refreshAsAccount(mp::Client& c, const Ctx& ctx, const mp::Account& acc, const Logger& log) {
  if (!c.Signer) return false;
  auto other = [&](const mp::SessionSnapshot& snap) {
    if (console::IdentityOf(snap, acc) != console::Identity::other) return false;
    if (log) log(fmt::format("浏览器当前登录的是「{}」，不是「{}」，不取浏览器里的登录态", shownName(snap), acc.Display()));
    return true;
  };
  // Looked at before anything is taken ...
  if (c.Signer->Alive()) {
    if (auto snap = c.Signer->Snapshot(ctx); snap && other(*snap)) return false;
  }
  mp::Client kept = c;
  if (!c.RefreshFromBrowser(ctx)) return false;
  // ... and once more on what was taken: the page may have been switched in between.
  if (c.LastSnap && other(*c.LastSnap)) {
    c = std::move(kept);
    return false;
  }
  return true;
}

Result<std::string> verifyAsAccount(const mp::Client& c, const Ctx& ctx, const mp::Account& acc) {
  std::string userName;
  LW_TRY(std::string name, c.Verify(ctx, &userName));
  if (console::IdentityOf(userName, name, acc) == console::Identity::other) {
    // Two accounts may carry one nick name: then the user names tell them apart.
    if (trimSpace(name) == trimSpace(acc.Display()) && !userName.empty())
      return Err(fmt::format("登录态属于「{}」，不是「{}」", userName, acc.userName));
    return Err(fmt::format("登录态属于「{}」，不是「{}」", name.empty() ? userName : name, acc.Display()));
  }
  return name;
}

}  // namespace lanwo::app
