/*
 * Builds platform clients for stored accounts and checks whose session such a client holds.
 * clientForTask extends clientFor with a second log target; verifyAndStore runs verifyAsAccount
 * and writes the outcome to the store. Settings and signing browser are looked up once, when the
 * client is built.
 */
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
  // The closure owns both loggers, since the client outlives this call. An empty logger is
  // skipped.
  c.OnLog = [taskLog = std::move(taskLog), appLog = std::move(appLog)](const std::string& line) {
    if (taskLog) taskLog(line);
    if (appLog) appLog(line);
  };
  return c;
}

Result<std::string> verifyAsAccount(const mp::Client& c, const Ctx& ctx, const mp::Account& acc) {
  std::string userName;
  LW_TRY(std::string name, c.Verify(ctx, &userName));
  // Only Identity::other is refused; whatever else IdentityOf answers lets the name through.
  if (console::IdentityOf(userName, name, acc) == console::Identity::other) {
    // Two accounts may carry one nick name: then the user names tell them apart.
    if (trimSpace(name) == trimSpace(acc.Display()) && !userName.empty())
      return Err(fmt::format("登录态属于「{}」，不是「{}」", userName, acc.userName));
    return Err(fmt::format("登录态属于「{}」，不是「{}」", name.empty() ? userName : name, acc.Display()));
  }
  return name;
}

Result<std::string> verifyAndStore(App& app, const mp::Client& c, const Ctx& ctx, const mp::Account& acc,
                                   const Logger& log) {
  auto name = verifyAsAccount(c, ctx, acc);
  // Any error takes the second arm, a mismatched account as much as a failed Verify.
  auto saved = name ? app.store().UpdateToken(acc.id, c.Token, c.Cookies, c.LastSnap)
                    : app.store().UpdateToken(acc.id, "", std::nullopt, std::nullopt);
  if (!saved && log) log("⚠ 检查结果没能保存：" + saved.error().message());
  return name;
}

}  // namespace lanwo::app
