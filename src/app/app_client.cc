#include "app/app_client.h"

#include "app/app.h"
#include "console/signer.h"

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

}  // namespace lanwo::app
